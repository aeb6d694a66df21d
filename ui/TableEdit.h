#pragma once

// Contract for the table editor (being written): an MDI child of the frame.
//
// class TableEdit : public QWidget, public Form {
// public:
//     TableEdit();
//     void EditsMade();
//     void RemoveField(const QString &fieldName);
//     void FillTableEditor(int row);
//     void AddField(const QString &fieldName, qint16 typeCode, qint16 size);
//     void SetEditMade();
//     void EditNewTable();
//     void EditExistingTable(const QString &tableName);
//     void ShowEditor();   // shows it modelessly as a child of the frame (Forms::showChild)
// };
