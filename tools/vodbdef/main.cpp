#include "tools/vodbdef/Cli.h"

#include <unistd.h>

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return VodbDef::Run(args, stdout, stderr, isatty(STDERR_FILENO) != 0);
}
