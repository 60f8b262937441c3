#include "serviceconfig.h"

#include "relayservice.h"

#include "clientaddress.h"

#include <QCommandLineParser>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

QString ServiceConfig::defaultDatabasePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/tessaline-cloud/cloud.sqlite");
}

namespace ServiceOptions {

namespace {

struct Option
{
    const char *name;
    const char *env;
    const char *valueName;
    const char *help;
};

// Each option may also come from the environment variable beside it; the
// command line wins. Secrets (the SMTP password) are better passed that way.
const Option kOptions[] = {
    {"listen", "TSL_CLOUD_LISTEN", "address:port", "Where to listen (default 127.0.0.1:8437)."},
    {"database", "TSL_CLOUD_DATABASE", "file-or-url",
     "SQLite file (default in the user's data folder) or postgresql://user:password@host:port/dbname."},
    {"smtp-host", "TSL_CLOUD_SMTP_HOST", "host", "SMTP server for registration codes; without one codes go to the log."},
    {"smtp-port", "TSL_CLOUD_SMTP_PORT", "port", "SMTP port (default 587)."},
    {"smtp-security", "TSL_CLOUD_SMTP_SECURITY", "starttls|tls|none", "SMTP encryption (default starttls)."},
    {"smtp-user", "TSL_CLOUD_SMTP_USER", "user", "SMTP user name."},
    {"smtp-password", "TSL_CLOUD_SMTP_PASSWORD", "password", "SMTP password (prefer the environment variable)."},
    {"smtp-from", "TSL_CLOUD_SMTP_FROM", "address", "Sender address of the code e-mails."},
    {"quota-bytes", "TSL_CLOUD_QUOTA_BYTES", "bytes", "Monthly traffic per account; 0 is unlimited (default)."},
    {"log-level", "TSL_CLOUD_LOG_LEVEL", "level", "debug, info (default), warning or error."},
    {"argon2-memory", "TSL_CLOUD_ARGON2_MEMORY", "KiB", "Memory of one password hash (Argon2id; default 19456)."},
    {"argon2-passes", "TSL_CLOUD_ARGON2_PASSES", "count", "Passes of one password hash (Argon2id; default 2)."},
    {"access-ttl", "TSL_CLOUD_ACCESS_TTL", "seconds", "Lifetime of access tokens (default 900)."},
    {"max-body", "TSL_CLOUD_MAX_BODY", "bytes", "Largest request body accepted (default 1048576)."},
    {"head-timeout", "TSL_CLOUD_HEAD_TIMEOUT", "seconds", "Time for a whole request head (default 10)."},
    {"body-timeout", "TSL_CLOUD_BODY_TIMEOUT", "seconds", "Time for a whole request body (default 30)."},
    {"idle-timeout", "TSL_CLOUD_IDLE_TIMEOUT", "seconds",
     "Time a kept-alive connection may wait for its next request (default 60)."},
    {"max-connections", "TSL_CLOUD_MAX_CONNECTIONS", "count", "Open connections at most (default 1000)."},
    {"max-connections-per-address", "TSL_CLOUD_MAX_CONNECTIONS_PER_ADDRESS", "count",
     "Open connections per client address at most (default 128)."},
    {"database-threads", "TSL_CLOUD_DATABASE_THREADS", "count",
     "Threads with a database connection each (default 2 on SQLite, 8 on PostgreSQL)."},
    {"hash-threads", "TSL_CLOUD_HASH_THREADS", "count", "Threads for password hashing (default one per core)."},
    {"public-url", "TSL_CLOUD_PUBLIC_URL", "url",
     "Where guests reach the service, for invite links (default http://<listen address>)."},
    {"instance-id", "TSL_CLOUD_INSTANCE_ID", "name",
     "This instance's name behind a proxy: relay tickets carry it (letters, digits, - and _; default random)."},
    {"relay-rate-limit", "TSL_CLOUD_RELAY_RATE_LIMIT", "bytes-per-second",
     "Relay bytes per second per account at most, both directions together; 0 is unlimited (default)."},
    {"approve", nullptr, "email", "Approve the pending account of this address, then exit."},
};

QString valueOf(const QCommandLineParser &parser, const QProcessEnvironment &env, const Option &option)
{
    const QString name = QString::fromLatin1(option.name);
    if (parser.isSet(name))
        return parser.value(name);
    return option.env ? env.value(QString::fromLatin1(option.env)) : QString();
}

bool readNumber(const QString &text, qint64 low, qint64 high, qint64 &out)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value < low || value > high)
        return false;
    out = value;
    return true;
}

} // namespace

void declare(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral("Tessaline cloud service: accounts and settings sync."));
    parser.addHelpOption();
    parser.addVersionOption();
    for (const Option &option : kOptions) {
        QString help = QString::fromLatin1(option.help);
        if (option.env)
            help += QStringLiteral(" [%1]").arg(QString::fromLatin1(option.env));
        parser.addOption(QCommandLineOption(QString::fromLatin1(option.name), help, QString::fromLatin1(option.valueName)));
    }
    parser.addOption(QCommandLineOption(
        QStringLiteral("trusted-proxy"),
        QStringLiteral("A reverse proxy (ADDRESS or ADDRESS/PREFIX) whose X-Forwarded-For names the client; "
                       "repeatable. [TSL_CLOUD_TRUSTED_PROXIES, comma-separated]"),
        QStringLiteral("address")));
    parser.addOption(QCommandLineOption(QStringLiteral("approval"),
                                        QStringLiteral("New accounts wait for an administrator's approval. [TSL_CLOUD_APPROVAL=1]")));
    parser.addOption(QCommandLineOption(QStringLiteral("list-pending"),
                                        QStringLiteral("List the accounts waiting for approval, then exit.")));
}

bool read(const QCommandLineParser &parser, const QProcessEnvironment &env, ServiceConfig &config, QString *error)
{
    QHash<QString, QString> v;
    for (const Option &option : kOptions)
        v.insert(QString::fromLatin1(option.name), valueOf(parser, env, option));

    const QString listen = v.value(QStringLiteral("listen")).trimmed();
    if (!listen.isEmpty()) {
        const qsizetype colon = listen.lastIndexOf(u':');
        QString host = colon > 0 ? listen.left(colon) : QString();
        if (host.startsWith(u'[') && host.endsWith(u']'))
            host = host.mid(1, host.size() - 2);
        qint64 port = 0;
        const QHostAddress address(host);
        if (colon <= 0 || address.isNull() || !readNumber(listen.mid(colon + 1), 0, 65535, port)) {
            *error = QStringLiteral("--listen wants ADDRESS:PORT, e.g. 127.0.0.1:8437 or [::1]:8437");
            return false;
        }
        config.listenAddress = address;
        config.port = static_cast<quint16>(port);
    }

    config.database = v.value(QStringLiteral("database")).trimmed();
    if (config.database.isEmpty())
        config.database = ServiceConfig::defaultDatabasePath();

    config.smtp.host = v.value(QStringLiteral("smtp-host")).trimmed();
    config.smtp.user = v.value(QStringLiteral("smtp-user"));
    config.smtp.password = v.value(QStringLiteral("smtp-password"));
    config.smtp.from = v.value(QStringLiteral("smtp-from")).trimmed();
    const QString security = v.value(QStringLiteral("smtp-security")).trimmed().toLower();
    if (security == QLatin1String("tls")) {
        config.smtp.security = SmtpSettings::Security::Tls;
        config.smtp.port = 465;
    } else if (security == QLatin1String("none")) {
        config.smtp.security = SmtpSettings::Security::None;
        config.smtp.port = 25;
    } else if (!security.isEmpty() && security != QLatin1String("starttls")) {
        *error = QStringLiteral("--smtp-security is starttls, tls or none");
        return false;
    }
    qint64 number = 0;
    if (const QString port = v.value(QStringLiteral("smtp-port")); !port.isEmpty()) {
        if (!readNumber(port, 1, 65535, number)) {
            *error = QStringLiteral("--smtp-port wants a port number");
            return false;
        }
        config.smtp.port = static_cast<quint16>(number);
    }
    if (config.smtp.isConfigured() && config.smtp.from.isEmpty()) {
        *error = QStringLiteral("--smtp-from is needed with --smtp-host");
        return false;
    }

    struct NumberOption
    {
        const char *name;
        qint64 low;
        qint64 high;
    };
    const NumberOption numbers[] = {{"quota-bytes", 0, Q_INT64_C(1) << 50},
                                    {"argon2-memory", 8, 1024 * 1024},
                                    {"argon2-passes", 1, 16},
                                    {"access-ttl", 60, 7 * 24 * 3600},
                                    {"max-body", 1024, 64 * 1024 * 1024},
                                    {"head-timeout", 1, 3600},
                                    {"body-timeout", 1, 3600},
                                    {"idle-timeout", 1, 3600},
                                    {"max-connections", 1, 1'000'000},
                                    {"max-connections-per-address", 1, 1'000'000},
                                    {"database-threads", 1, 64},
                                    {"hash-threads", 1, 64},
                                    {"relay-rate-limit", 0, Q_INT64_C(1) << 40}};
    for (const NumberOption &option : numbers) {
        const QString text = v.value(QString::fromLatin1(option.name));
        if (text.isEmpty())
            continue;
        if (!readNumber(text, option.low, option.high, number)) {
            *error = QStringLiteral("--%1 wants a number from %2 to %3")
                         .arg(QString::fromLatin1(option.name))
                         .arg(option.low)
                         .arg(option.high);
            return false;
        }
        const QString name = QString::fromLatin1(option.name);
        if (name == QLatin1String("quota-bytes"))
            config.monthlyQuotaBytes = number;
        else if (name == QLatin1String("argon2-memory"))
            config.argon2.memoryKiB = quint32(number);
        else if (name == QLatin1String("argon2-passes"))
            config.argon2.passes = quint32(number);
        else if (name == QLatin1String("access-ttl"))
            config.accessTtlSeconds = static_cast<int>(number);
        else if (name == QLatin1String("max-body"))
            config.maxBodyBytes = number;
        else if (name == QLatin1String("head-timeout"))
            config.headTimeoutSeconds = static_cast<int>(number);
        else if (name == QLatin1String("body-timeout"))
            config.bodyTimeoutSeconds = static_cast<int>(number);
        else if (name == QLatin1String("idle-timeout"))
            config.idleTimeoutSeconds = static_cast<int>(number);
        else if (name == QLatin1String("max-connections"))
            config.maxConnections = static_cast<int>(number);
        else if (name == QLatin1String("max-connections-per-address"))
            config.maxConnectionsPerAddress = static_cast<int>(number);
        else if (name == QLatin1String("database-threads"))
            config.databaseThreads = static_cast<int>(number);
        else if (name == QLatin1String("relay-rate-limit"))
            config.relayRateLimit = number;
        else
            config.hashThreads = static_cast<int>(number);
    }
    if (config.argon2.memoryKiB < 8 * config.argon2.lanes) {
        *error = QStringLiteral("--argon2-memory wants at least %1 KiB").arg(8 * config.argon2.lanes);
        return false;
    }

    const QString instance = v.value(QStringLiteral("instance-id")).trimmed();
    if (!instance.isEmpty()) {
        if (!RelayService::isValidInstanceId(instance)) {
            *error = QStringLiteral("--instance-id wants up to 32 letters, digits, - or _");
            return false;
        }
        config.instanceId = instance;
    }

    config.trustedProxies = parser.values(QStringLiteral("trusted-proxy"));
    if (config.trustedProxies.isEmpty())
        config.trustedProxies = env.value(QStringLiteral("TSL_CLOUD_TRUSTED_PROXIES"))
                                    .split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    TrustedProxies proxies;
    for (const QString &proxy : std::as_const(config.trustedProxies)) {
        if (!proxies.add(proxy)) {
            *error = QStringLiteral("--trusted-proxy wants an address or ADDRESS/PREFIX, not %1").arg(proxy);
            return false;
        }
    }

    const QString level = v.value(QStringLiteral("log-level")).trimmed();
    if (!level.isEmpty())
        config.logLevel = level;
    if (!QStringList{"debug", "info", "warning", "error"}.contains(config.logLevel)) {
        *error = QStringLiteral("--log-level is debug, info, warning or error");
        return false;
    }

    const QString publicUrl = v.value(QStringLiteral("public-url")).trimmed();
    if (!publicUrl.isEmpty()) {
        const QUrl url(publicUrl, QUrl::StrictMode);
        if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
            || url.host().isEmpty() || url.hasQuery() || url.hasFragment()) {
            *error = QStringLiteral("--public-url wants http(s)://host[:port][/path], e.g. https://cloud.example.org");
            return false;
        }
        config.publicUrl = publicUrl;
        while (config.publicUrl.endsWith(u'/'))
            config.publicUrl.chop(1);
    }

    config.approvalMode = parser.isSet(QStringLiteral("approval"))
                          || env.value(QStringLiteral("TSL_CLOUD_APPROVAL")) == QLatin1String("1");
    config.approveEmail = v.value(QStringLiteral("approve")).trimmed().toLower();
    config.listPending = parser.isSet(QStringLiteral("list-pending"));
    return true;
}

} // namespace ServiceOptions
