#pragma once

#include "engine/EngineTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

struct pg_conn;
struct pg_result;

// A small layer over one libpq connection: statements with their values as
// parameters, results read as text, failures thrown as Pg::Error, names and
// literals quoted by libpq itself.
namespace Pg {

struct Error {
    QString sqlState; // five characters; empty when the server sent none
    QString message;  // the server's primary message
    QString detail;
    bool connectionLost = false;
};

class Result {
public:
    Result() = default;
    explicit Result(pg_result *r);
    ~Result();
    Result(Result &&o) noexcept;
    Result &operator=(Result &&o) noexcept;
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;

    int rows() const;
    QString text(int row, int col) const;
    bool isNull(int row, int col) const;
    qint64 integer(int row, int col) const;
    bool boolean(int row, int col) const; // "t"
    qint64 affected() const;              // rows an INSERT, UPDATE or DELETE touched

private:
    pg_result *r_ = nullptr;
};

class Conn {
public:
    Conn() = default;
    ~Conn();
    Conn(const Conn &) = delete;
    Conn &operator=(const Conn &) = delete;

    // Connects with the options of a connection string (keyword/value or
    // URI). `ask` is asked for a password when the server wants one that
    // libpq's usual places do not give. A caller that connects twice in one
    // step passes `remembered`, so the user is asked once; it wipes it after.
    // On failure throws Error with libpq's reason; a string that cannot be
    // read throws with sqlState "conninfo".
    void connect(const QString &conninfo, const PasswordCallback &ask, QByteArray *remembered = nullptr);
    void close();
    bool isOpen() const { return c_ != nullptr; }
    // A connection that broke is made again once with the same options
    // (and the password libpq still holds); false when that fails.
    bool reconnect();
    bool lost() const;

    // Runs a statement with `params` as its values ($1, $2, ...): exec
    // answers its rows, run a statement that returns none, one the first
    // value of the first row, count that value as a number.
    Result exec(const QString &sql, const QStringList &params = {});
    void run(const QString &sql, const QStringList &params = {}) { exec(sql, params); }
    QString one(const QString &sql, const QStringList &params = {});
    qint64 count(const QString &sql, const QStringList &params = {});

    // Quoted by libpq: "name" with every " doubled; 'text' escaped.
    QString ident(const QString &name) const;
    QString literal(const QString &text) const;

    int serverVersion() const;
    QString database() const;
    QString host() const;
    QString user() const;
    int backendPid() const;
    bool inTransaction() const;
    // For what the layer has no call of its own (streaming COPY data).
    pg_conn *handle() const { return c_; }
    // The failure a result (or, without one, the connection) reports.
    Error errorOf(const pg_result *r) const;
    // Reads every result of the last command sent; throws the first failure.
    void finishResults();

private:
    [[noreturn]] void fail(pg_result *r);
    pg_conn *c_ = nullptr;
};

}
