#include "engine/Names.h"
#include "tools/vodbdef/Cli.h"

#include <csignal>
#include <cstring>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

termios savedTerminal;

// A signal while the password is typed must not leave the terminal silent.
void restoreAndRaise(int sig)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Asks on the terminal with echo off; nothing of the answer is kept once
// it is handed over.
std::optional<QString> askOnTerminal(const QString &prompt)
{
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
        return std::nullopt;
    termios quiet = savedTerminal;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    const int caught[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
    std::vector<void (*)(int)> before;
    for (int s : caught)
        before.push_back(std::signal(s, restoreAndRaise));
    // The echo goes off before the prompt shows, so nothing typed after it is shown.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    const QByteArray p = (prompt + QLatin1Char(' ')).toLocal8Bit();
    fwrite(p.constData(), 1, size_t(p.size()), stderr);
    fflush(stderr);
    std::vector<char> line;
    bool any = false;
    char c;
    while (::read(STDIN_FILENO, &c, 1) == 1) {
        any = true;
        if (c == '\n')
            break;
        line.push_back(c);
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    for (size_t i = 0; i < std::size(caught); ++i)
        std::signal(caught[i], before[i]);
    fputc('\n', stderr);
    c = 0;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    QString answer = QString::fromLocal8Bit(line.data(), qsizetype(line.size()));
    std::fill(line.begin(), line.end(), '\0');
    if (!any)
        return std::nullopt;
    return answer;
}

}

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << Names::FromBytes(argv[i], int(std::strlen(argv[i]))); // a path's every byte survives
    PasswordCallback ask;
    if (isatty(STDIN_FILENO))
        ask = askOnTerminal;
    return VodbDef::Run(args, stdout, stderr, isatty(STDERR_FILENO) != 0, ask);
}
