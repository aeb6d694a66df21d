#pragma once

#include "engine/copy/DatabaseCopy.h"
#include "seam/Forms.h"

#include <QDialog>
#include <QObject>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// One copy between databases on a thread of its own, so the window that
// watches it stays painted and its Cancel button answers however long a
// table, a commit or a server takes. While it runs, that thread alone uses
// the source's driver (the caller keeps every other window out with a
// modal window) and never reaches a window: the request's callbacks must
// not ask the user anything.
class CopyRun : public QObject {
    Q_OBJECT

public:
    explicit CopyRun(DatabaseCopy::Request request);
    ~CopyRun() override; // cancels a copy that still runs and waits for it

    void Start();
    // The copy stops at its next report and leaves the destination as it was.
    void Cancel();
    bool Started() const { return started_; }
    bool Running() const { return started_ && !done_; }
    bool CancelRequested() const { return cancel_; }
    // Makes sure the copy has ended (cancelling it when it still runs or
    // never started) and waits for it; then Result is whole.
    void Finish();
    // The latest report; `tables` is 0 before the first one.
    DatabaseCopy::Progress LastProgress() const;
    const DatabaseCopy::Result &Result() const { return result_; }

signals:
    // From the copy's thread, once it ended; connected receivers run on theirs.
    void Finished();

private:
    DatabaseCopy::Request request_;
    DatabaseCopy::Result result_;
    std::thread thread_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> done_{false};
    bool started_ = false;
    mutable std::mutex mutex_;
    DatabaseCopy::Progress last_;
};

// The window a copy between databases runs under: which table, how many of
// its records, and Cancel. It starts the copy once it is shown and closes
// itself when the copy ends. Cancel, Escape and the close box cancel; the
// window then stays until the copy has undone what it wrote.
class frmCopyProgress : public FormWindow<QDialog> {
    Q_OBJECT

public:
    explicit frmCopyProgress(std::shared_ptr<CopyRun> run);
    ~frmCopyProgress() override;

    // Form
    QWidget *topWidget() override { return this; }
    bool QueryUnload(int unloadMode) override;

    void cmdCancel_Click();

    QLabel *lblTable;
    QLabel *lblRecords;
    QProgressBar *barRecords;
    QPushButton *cmdCancel;

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void Start();
    void ShowProgress();
    void CopyEnded();

    std::shared_ptr<CopyRun> run_;
    QTimer *timer_;
};
