#pragma once

// Contract for the main window (being written). Public API others rely on:
//
// class MDIMain : public QMainWindow, public Form {
// public:
//     MDIMain();                       // Form_Load: creates DbDef, reads the recently-used list
//     void CloseDB();                  // closes the database and every other window
//     void ShutDown();                 // File, Exit and the close box
//     QMdiArea *mdiArea() const;
//     QAction *mnuFileclose;           // enabled while a database is open
// };
//
// app/Main.h:  void Main();  QString BrowseForDbFolder();
