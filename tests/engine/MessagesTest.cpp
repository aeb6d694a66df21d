// A server's text of several lines, as our sentences say it.
#include "engine/Messages.h"
#include "tests/support/PrintQString.h"

#include <gtest/gtest.h>

TEST(Messages, AServersLinesReadAsSentences)
{
    struct Case {
        const char *server;
        const char *clause;
    };
    const Case cases[] = {
        // libpq's reason with its hint on a line of its own.
        {"connection to server on socket \"/run/pg/.s.PGSQL.5432\" failed: No such file or directory\n"
         "\tIs the server running locally and accepting connections on that socket?\n",
         "connection to server on socket \"/run/pg/.s.PGSQL.5432\" failed: No such file or directory. "
         "Is the server running locally and accepting connections on that socket?"},
        // A hint wrapped onto an indented line carries on.
        {"could not translate host name \"db\" to address:\n  name or service not known",
         "could not translate host name \"db\" to address: name or service not known"},
        // Lines that are items of a list; a line said twice is said once.
        {"role \"ann\" does not exist\nrole \"ann\" does not exist\nrole \"bob\" does not exist",
         "role \"ann\" does not exist; role \"bob\" does not exist"},
        // A line after a full stop is a sentence; the last stop is left to ours.
        {"Key (id)=(1) is duplicated.\nsee the server log.", "Key (id)=(1) is duplicated. See the server log"},
        {"  one line  \n\n", "one line"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.server);
        EXPECT_EQ(Messages::ServerText(QString::fromUtf8(c.server)), QString::fromUtf8(c.clause));
    }
}

TEST(Messages, ASentenceEndingInTheServersQuestionEndsOnce)
{
    const struct {
        const char *text, *single;
    } cases[] = {
        {"The database \"shop\" cannot be opened: is it running?.", "The database \"shop\" cannot be opened: is it running?"},
        {"Stop!. Then go.", "Stop! Then go."},
        {"It failed. Sorry...", "It failed. Sorry..."},
        {"Where?.x is kept", "Where?.x is kept"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Messages::SingleStops(QString::fromUtf8(c.text)), QString::fromUtf8(c.single));
}
