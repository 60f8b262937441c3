#pragma once

#include "migrations.h"

#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <memory>
#include <unordered_map>

struct UserRow
{
    qint64 id = 0;
    QString email;
    QString username;
    QString passwordHash;
    QString state;  // "active" or "pending"
    qint64 createdAt = 0;
};

struct CodeRow
{
    QString codeHash;
    qint64 expiresAt = 0;
    int triesLeft = 0;
    qint64 sentAt = 0;
};

struct DeviceRow
{
    qint64 id = 0;
    QString cid;
    QString name;
    QString clientVersion;
    qint64 boundAt = 0;
    qint64 lastSeenAt = 0;
};

// What a presented refresh token leads to.
struct RefreshRow
{
    qint64 id = 0;
    qint64 sessionId = 0;
    qint64 userId = 0;
    qint64 deviceId = 0;
    qint64 expiresAt = 0;
    bool rotated = false;
    qint64 rotatedAt = 0;
    QString successor;  // sealed pair handed out at the rotation, if kept
};

// Failed sign-ins counted on one bucket (an address, or an address and an
// account) since it was last forgotten.
struct SignInFailures
{
    int failures = 0;
    qint64 lastFailureAt = 0;
};

// Who an access token speaks for.
struct AccessRow
{
    qint64 sessionId = 0;
    qint64 userId = 0;
    qint64 deviceId = 0;
    qint64 expiresAt = 0;
    QString email;  // the account's, read along: most requests need no more of it
    QString username;
    qint64 userCreatedAt = 0;
};

struct SyncItemRow
{
    QString ns;
    QString key;
    qint64 revision = 0;
    QString payload;
    qint64 updatedAt = 0;
};

// The one place that talks to the database: it owns the connection, the
// schema and its migrations, and every SQL statement of the service.
struct ConsoleComputerRow
{
    QString cid;
    qint64 userId = 0;
    QString hostname;
    QString version;
    QString sessionId;
    qint64 lastSeenAt = 0;
    QString ports;  // JSON array text, empty before the first snapshot
    qint64 portsAt = 0;
};

struct ConsoleCommandRow
{
    qint64 id = 0;
    QString cid;
    QString command;
    QString payload;  // JSON object text
    QString state;    // "queued", "delivered", "acknowledged", "done"
    qint64 createdAt = 0;
    QString result;   // JSON object text once done
    qint64 finishedAt = 0;
};

// A port lent to a guest. `state` is "live" or "ended"; an ended share
// says why in `endReason`.
struct ShareRow
{
    qint64 id = 0;
    QString code;  // 12 characters, without dashes
    qint64 userId = 0;
    QString cid;
    QString sessionId;
    QString portKey;
    QString portName;
    QString deviceName;
    QString label;
    QString web;  // "none", "view", "send", "control"
    bool relay = false;
    QString passcodeHash;  // empty: no passcode
    qint64 createdAt = 0;
    qint64 expiresAt = 0;
    QString state;
    QString endReason;
    qint64 endedAt = 0;
    int wrongPasscodes = 0;
    QString guestName;  // the relay guest now joined, if any
    qint64 guestSince = 0;
    QString relayId;
};

// One Live Relay as stored.
struct RelayRow
{
    QString relayId;
    qint64 userId = 0;  // the owner, whose quota the bytes count toward
    QString cid;
    QString portKey;
    QString shareId;
    QString guestName;
    QString guestTokenHash;
    QString hostTicketHash;
    QString clientTicketHash;
    qint64 ticketsExpireAt = 0;
    qint64 hostUsedAt = 0;
    qint64 clientUsedAt = 0;
    qint64 hostCommandId = 0;
    QString instanceId;
    qint64 createdAt = 0;
    qint64 pairedAt = 0;
    qint64 endedAt = 0;
    QString endKind;
    QString endReason;
};

// A relay that ended, as the instance holding it learns.
struct RelayEndRow
{
    QString relayId;
    QString endKind;
    QString endReason;
};

// Methods report database failures as false (or Found::Error) and log the
// driver's text; callers answer "internal_error" without details. One
// Storage is one connection, used by one thread at a time; serving, every
// database thread of the worker pool has its own.
class Storage
{
public:
    enum class Found { Yes, No, Error };
    enum class SyncWrite { Written, Conflict, LimitReached, Error };

    Storage();
    ~Storage();
    Storage(const Storage &) = delete;
    Storage &operator=(const Storage &) = delete;

    // `database` is a SQLite file path, or a PostgreSQL connection string
    // ("postgresql://user:password@host:port/dbname?sslmode=require", a
    // "host" query item may name a socket folder). With `migrate`, creates
    // what is missing and applies pending migrations; without, expects the
    // schema to be current. On failure `error` says why.
    bool open(const QString &database, QString *error, bool migrate = true);
    SqlDialect dialect() const { return m_dialect; }
    int schemaVersion();

    bool begin();
    bool commit();
    void rollback();

    // A lost connection (a restarted database server) is found after the
    // statement that failed on it, and re-opened before a later one, with
    // growing rests between attempts while the server stays away.
    // beginWork() starts a piece of work: false while the connection is
    // lost and cannot be re-opened yet. endWork() ends it: true when the
    // connection was lost during it (its failures were the outage's).
    bool beginWork();
    bool endWork();
    bool isConnectionLost() const { return m_lost; }

    // Messages between instances (PostgreSQL only): sends each payload on
    // `channel` in one transaction, so they arrive in this order. A
    // connection that listens gets them through driver()'s notification
    // signal after subscribe().
    bool notify(const QString &channel, const QList<QByteArray> &payloads);
    bool subscribe(const QString &channel);
    QSqlDriver *driver() const { return m_db.driver(); }

    // Accounts
    Found userByEmail(const QString &email, UserRow &out);
    Found userById(qint64 id, UserRow &out);
    bool insertUser(UserRow &user);  // fills id
    // Replaces the hash only if it is still `oldHash`.
    bool replacePasswordHash(qint64 userId, const QString &oldHash, const QString &newHash);
    bool setUserState(const QString &email, const QString &state);
    bool pendingUsers(QList<UserRow> &out);

    // Registration codes
    Found codeFor(const QString &email, CodeRow &out);
    bool putCode(const QString &email, const CodeRow &code);
    bool setCodeTries(const QString &email, int triesLeft);
    bool deleteCode(const QString &email);
    bool countCodes(qint64 now, int &count);

    // Failed attempts, counted per bucket in a fixed window.
    bool recordFailure(const QString &bucket, qint64 now, qint64 windowMs);
    bool failuresSince(const QString &bucket, qint64 windowStart, int &failures);
    bool clearFailures(const QString &bucket);

    // Sign-in failures: counted per bucket, forgotten `forgetAfterMs` after
    // the last one.
    Found signInFailures(const QString &bucket, qint64 now, qint64 forgetAfterMs, SignInFailures &out);
    bool recordSignInFailure(const QString &bucket, qint64 now, qint64 forgetAfterMs);
    bool clearSignInFailures(const QString &bucket);

    // Devices
    Found deviceByName(qint64 userId, const QString &name, DeviceRow &out);
    bool insertDevice(qint64 userId, DeviceRow &device);  // fills id
    bool touchDevice(qint64 deviceId, const QString &clientVersion, qint64 now);
    bool devices(qint64 userId, QList<DeviceRow> &out);
    bool countDevices(qint64 userId, int &count);
    bool deleteDevice(qint64 userId, qint64 deviceId, bool &deleted);

    // Sessions and tokens (only hashes are stored)
    bool insertSession(qint64 userId, qint64 deviceId, qint64 now, qint64 &sessionId);
    bool setSessionDevice(qint64 sessionId, qint64 deviceId);
    bool deleteSession(qint64 sessionId);
    // Ends the oldest sessions of the account beyond `keep`.
    bool trimSessions(qint64 userId, int keep);
    bool insertRefreshToken(qint64 sessionId, const QString &hash, qint64 now, qint64 expiresAt);
    Found refreshToken(const QString &hash, RefreshRow &out);
    // Marks the token used; false in `won` when another request used it first.
    bool rotateRefreshToken(qint64 tokenId, qint64 now, bool &won);
    bool setRefreshSuccessor(qint64 tokenId, const QString &sealed);
    // Keeps the newest `keep` used tokens of a session for reuse detection.
    bool trimRotated(qint64 sessionId, int keep);
    bool insertAccessToken(qint64 sessionId, const QString &hash, qint64 expiresAt);
    Found accessToken(const QString &hash, AccessRow &out);

    // Sync items
    bool syncItems(qint64 userId, const QString &ns, QList<SyncItemRow> &out);
    Found syncItem(qint64 userId, const QString &ns, const QString &key, SyncItemRow &out);
    // Writes when the stored revision equals `baseRevision` (or the item is
    // new), counting `bytes` of traffic in `month` with it, in one commit;
    // on a conflict `result` holds the stored item.
    SyncWrite writeSyncItem(qint64 userId, const QString &ns, const QString &key, qint64 baseRevision,
                            const QString &payload, qint64 now, int maxItems, const QString &month, qint64 bytes,
                            SyncItemRow &result);

    // Traffic per calendar month ("2026-11")
    bool addTraffic(qint64 userId, const QString &month, qint64 bytes);
    bool trafficOf(qint64 userId, const QString &month, qint64 &bytes);

    // Live Console. A cid is bound to the account that first announced
    // it: `announceComputer` answers No when it belongs to another one,
    // and leaves `limitReached` set when the account has `maxComputers`.
    Found announceComputer(const ConsoleComputerRow &computer, int maxComputers, bool &limitReached);
    Found consoleComputer(const QString &cid, ConsoleComputerRow &out);
    bool consoleComputers(qint64 userId, QList<ConsoleComputerRow> &out);
    bool touchConsoleComputers(const QStringList &cids, qint64 now);
    bool setConsolePorts(const QString &cid, const QString &ports, qint64 now);
    bool countOpenCommands(const QString &cid, int &count);
    bool insertConsoleCommand(ConsoleCommandRow &command);  // fills id
    Found consoleCommand(qint64 id, ConsoleCommandRow &out);
    // Commands not yet acknowledged nor done, oldest first, marked
    // "delivered" on the way out; with `onlyQueued`, those not yet
    // delivered at all.
    bool deliverConsoleCommands(const QString &cid, int limit, bool onlyQueued, QList<ConsoleCommandRow> &out);
    // Found::No: no such command of `cid`, or it is done already.
    Found acknowledgeConsoleCommand(const QString &cid, qint64 id);
    // Found::No: no such command of `cid`. A result that comes again
    // leaves the first one standing.
    Found finishConsoleCommand(const QString &cid, qint64 id, const QString &result, qint64 now,
                               ConsoleCommandRow &out);

    // Guest shares. `insertShare` answers No when the code is taken.
    Found insertShare(ShareRow &share);  // fills id
    Found shareById(qint64 id, ShareRow &out);
    Found shareByCode(const QString &code, ShareRow &out);
    // The computer's shares: the live ones and those ended at or after `endedSince`.
    bool sharesOfComputer(const QString &cid, qint64 endedSince, QList<ShareRow> &out);
    bool liveSharesOfAccount(qint64 userId, int limit, QList<ShareRow> &out);
    bool countLiveShares(const QString &cid, int &count);
    // Shares of the account ended by their owner or by wrong passcodes since `since`.
    bool countRevokedShares(qint64 userId, qint64 since, int &count);
    // Ends a live share; `ended` false when it had ended already.
    bool endShare(qint64 id, const QString &reason, qint64 now, bool &ended);
    // Counts one wrong passcode; `total` is the share's count after it.
    bool addWrongPasscode(qint64 id, int &total);
    bool setShareRelayGuest(qint64 id, const QString &name, qint64 since, const QString &relayId);
    // Keeps the newest `keep` guests of the share, this one among them.
    bool insertShareGuest(const QString &tokenHash, qint64 shareId, const QString &name, qint64 now, int keep);
    Found shareGuest(const QString &tokenHash, qint64 &shareId, QString &name);
    // Live Relay. A relay is busy from its opening until it ends, or until
    // its tickets expire unused.
    bool insertRelay(const RelayRow &relay);
    Found relay(const QString &relayId, RelayRow &out);
    // The relay a ticket (its hash) admits, and which end: "host" or "client".
    Found relayByTicket(const QString &ticketHash, RelayRow &out, QString &end);
    bool relayBusy(const QString &cid, const QString &portKey, qint64 now, bool &busy);
    bool setRelayCommand(const QString &relayId, qint64 commandId);
    // Spends an end's ticket; `won` false when it was spent, expired or
    // the relay ended before.
    bool useRelayTicket(const QString &relayId, const QString &end, qint64 now, bool &won);
    bool setRelayPaired(const QString &relayId, qint64 now);
    // Ends a relay once; `ended` false when it had ended already.
    bool endRelay(const QString &relayId, const QString &kind, const QString &reason, qint64 now, bool &ended);
    bool addRelayBytes(const QString &relayId, qint64 bytes);
    // Relays of `instanceId` that ended at or after `since`.
    bool relaysEndedSince(const QString &instanceId, qint64 since, QList<RelayEndRow> &out);
    // Relays of `instanceId` not yet ended whose host answered "open_relay"
    // at or after `since`: relay id and the host's result text.
    bool relayHostAnswers(const QString &instanceId, qint64 since, QList<QPair<QString, QString>> &out);

    // Drops what has expired; run now and then.
    bool pruneExpired(qint64 now, qint64 attemptWindowMs, qint64 refreshGraceMs, qint64 commandKeepMs = 0);

private:
    bool connect(QString *error);
    bool migrate(QString *error);
    bool migrateLocked(QString *error);
    bool run(QSqlQuery &query, const char *what);
    QSqlQuery &prepare(const QString &sql);
    void releaseStatements();

    std::unordered_map<QString, std::unique_ptr<QSqlQuery>> m_statements;
    QString m_connectionName;
    QSqlDatabase m_db;
    SqlDialect m_dialect = SqlDialect::Sqlite;
    bool m_inTransaction = false;
    bool m_failed = false;     // a statement failed during the current work
    bool m_lost = false;
    qint64 m_retryAtMs = 0;    // monotonic: when a lost connection may be re-opened
    int m_backoffMs = 0;
};
