#include "ui/frmCopyProgress.h"
#include "engine/Messages.h"

#include "ui/Help.h"

#include "engine/DbStatus.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

CopyRun::CopyRun(DatabaseCopy::Request request) : request_(std::move(request))
{
    request_.progress = [this](const DatabaseCopy::Progress &p) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            last_ = p;
        }
        return !cancel_.load();
    };
}

CopyRun::~CopyRun()
{
    if (thread_.joinable()) {
        cancel_ = true;
        thread_.join();
    }
}

void CopyRun::Start()
{
    if (started_)
        return;
    started_ = true;
    thread_ = std::thread([this] {
        result_ = DatabaseCopy::Run(request_);
        done_ = true;
        emit Finished();
    });
}

void CopyRun::Cancel()
{
    cancel_ = true;
}

void CopyRun::Finish()
{
    // A copy that never started is cancelled without touching the
    // destination (opening a server's database may create it).
    if (!started_) {
        started_ = true;
        result_.status = DbStatus::Failed;
        result_.cancelled = true;
        result_.error = DatabaseCopy::CancelledText();
        done_ = true;
        return;
    }
    if (!done_)
        cancel_ = true;
    if (thread_.joinable())
        thread_.join();
}

DatabaseCopy::Progress CopyRun::LastProgress() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

frmCopyProgress::frmCopyProgress(std::shared_ptr<CopyRun> run) : run_(std::move(run))
{
    setObjectName(QStringLiteral("frmCopyProgress"));
    setModal(true);
    setWindowTitle(QStringLiteral("Copy Database"));
    // Closing is Cancel, and the copy decides when the window goes.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    lblTable = new QLabel(QStringLiteral("Preparing the copy..."), this);
    lblTable->setObjectName(QStringLiteral("lblTable"));
    lblTable->setTextFormat(Qt::PlainText);
    lblRecords = new QLabel(this);
    lblRecords->setObjectName(QStringLiteral("lblRecords"));
    lblRecords->setTextFormat(Qt::PlainText);
    barRecords = new QProgressBar(this);
    barRecords->setObjectName(QStringLiteral("barRecords"));
    barRecords->setRange(0, 0);
    barRecords->setTextVisible(false);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setDefault(true);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lblTable);
    layout->addWidget(lblRecords);
    layout->addWidget(barRecords);
    layout->addLayout(buttons);
    setMinimumWidth(fontMetrics().averageCharWidth() * 60);

    timer_ = new QTimer(this);
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, &frmCopyProgress::ShowProgress);
    connect(cmdCancel, &QPushButton::clicked, this, &frmCopyProgress::cmdCancel_Click);
    connect(run_.get(), &CopyRun::Finished, this, &frmCopyProgress::CopyEnded, Qt::QueuedConnection);
    Help::InstallF1(this, Help::FileCopy);
}

frmCopyProgress::~frmCopyProgress() = default;

void frmCopyProgress::showEvent(QShowEvent *event)
{
    FormWindow::showEvent(event);
    // From the window's own event loop, once it is up.
    if (!run_->Started())
        QTimer::singleShot(0, this, &frmCopyProgress::Start);
}

void frmCopyProgress::Start()
{
    if (isUnloaded() || run_->Started())
        return;
    run_->Start();
    timer_->start();
}

void frmCopyProgress::ShowProgress()
{
    if (run_->CancelRequested())
        return;
    const DatabaseCopy::Progress p = run_->LastProgress();
    if (p.tables == 0)
        return;
    lblTable->setText(QStringLiteral("%1 table %2 (%3 of %4)")
                          .arg(p.measuring ? QStringLiteral("Reading") : QStringLiteral("Copying"), p.table)
                          .arg(p.tableNumber)
                          .arg(p.tables));
    if (p.total > 0) {
        lblRecords->setText(QStringLiteral("%1 of %2 records").arg(Messages::Count(p.done), Messages::Count(p.total)));
        barRecords->setRange(0, 1000);
        barRecords->setValue(int(qMin(p.done, p.total) * 1000 / p.total));
    } else {
        lblRecords->setText(QStringLiteral("%1 records").arg(Messages::Count(p.done)));
        barRecords->setRange(0, 0);
    }
}

void frmCopyProgress::cmdCancel_Click()
{
    if (!run_->Running()) {
        Unload(UnloadMode::Code);
        return;
    }
    run_->Cancel();
    lblTable->setText(QStringLiteral("Cancelling: what was written is being undone..."));
    lblRecords->clear();
    barRecords->setRange(0, 0);
    cmdCancel->setEnabled(false);
}

void frmCopyProgress::reject()
{
    cmdCancel_Click();
}

bool frmCopyProgress::QueryUnload(int unloadMode)
{
    // Closed by the user while the copy runs: that is Cancel, and the
    // window goes once the copy has ended.
    if (unloadMode == UnloadMode::User && run_->Running()) {
        cmdCancel_Click();
        return true;
    }
    return false;
}

void frmCopyProgress::CopyEnded()
{
    timer_->stop();
    Unload(UnloadMode::Code);
}
