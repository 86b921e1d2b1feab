// pelmor-ship believes nothing it did not write: files planted beside the
// buffer file, a state that cannot be true, a server that stopped
// answering or lost its stream, secrets in the settings, settings that do
// not say what they seem to.
#include "ship_support.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include <nats/nats.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t NOBODY = 65534;

// Waits until the file holds text; false when it did not in time.
bool WaitForText(const std::string& path, const std::string& text, int milliseconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (SupportReadFile(path).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool DeleteStream(const std::string& urls, const char* stream) {
    natsConnection* connection = nullptr;
    jsCtx* js = nullptr;
    const bool deleted = natsConnection_ConnectTo(&connection, urls.c_str()) == NATS_OK &&
                         natsConnection_JetStream(&js, connection, nullptr) == NATS_OK &&
                         js_DeleteStream(js, stream, nullptr, nullptr) == NATS_OK;
    jsCtx_Destroy(js);
    natsConnection_Destroy(connection);
    return deleted;
}

} // namespace

// Things in the places of the state, its lock and a renamed file: each is
// named once, shown by --status, nothing hangs and nothing of it is
// published; once it is gone the records go out. A damaged renamed file is
// set aside, not published nor deleted.
TEST_F(ShipTest, PlantedFilesAreRefusedNamedAndNeverPublished) {
    StartNats(0);
    WriteShipIni(LoopbackFreePort(), {"QUELLE     = q"});
    const std::string state = PathOf("PELMOR.BUF.versand");
    ShipAppend(PathOf("PELMOR.BUF"), ShipRecord("a", 1));

    ASSERT_EQ(mkfifo(state.c_str(), 0600), 0);
    for (const char* words : {"", "--status"}) {
        const ToolRun run =
            RunShipper(words[0] == '\0' ? std::vector<std::string>{"pelmor.ini"}
                                        : std::vector<std::string>{words, "pelmor.ini"});
        EXPECT_EQ(run.exitCode, 1) << words;
        EXPECT_NE(run.err.find("PELMOR.BUF.versand ist eine FIFO"), std::string::npos) << run.err;
    }
    unlink(state.c_str());
    unlink((state + ".lock").c_str());
    ASSERT_EQ(mkfifo((state + ".lock").c_str(), 0600), 0);
    ToolRun run = RunShipper({"pelmor.ini"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("PELMOR.BUF.versand.lock ist eine FIFO"), std::string::npos) << run.err;
    unlink((state + ".lock").c_str());
    // Only root can give a file to another user: elsewhere those cases wait.
    const bool asRoot = geteuid() == 0;
    if (asRoot) {
        std::ofstream(state) << "pelmor-ship state 1\ninstance 0123456789abcdef\nsource q\n"
                                "generation 1\nposition 0\nfloor 0\ndirty 0\n";
        ASSERT_EQ(chown(state.c_str(), NOBODY, NOBODY), 0);
        ASSERT_EQ(chmod(state.c_str(), 0666), 0);
        run = RunShipper({"pelmor.ini"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("PELMOR.BUF.versand gehoert Benutzer 65534"), std::string::npos)
            << run.err;
        unlink(state.c_str());
    }

    // Each in the place of the first renamed file, with no state yet.
    const std::string planted = PathOf("PELMOR.BUF.0000000001");
    const std::string foreign = PathOf("foreign");
    ShipAppend(foreign, ShipRecord("fremd", 1));
    ASSERT_TRUE(!asRoot || chown(foreign.c_str(), NOBODY, NOBODY) == 0);
    struct Plant {
        const char* said;
        int (*make)(const std::string& at, const std::string& foreign);
    };
    const Plant plants[] = {
        {"ist eine FIFO",
         [](const std::string& at, const std::string&) { return mkfifo(at.c_str(), 0600); }},
        {"ist ein Verzeichnis",
         [](const std::string& at, const std::string&) { return mkdir(at.c_str(), 0700); }},
        {"ist ein symbolischer Link",
         [](const std::string& at, const std::string&) {
             return symlink("/etc/passwd", at.c_str());
         }},
        {"gehoert Benutzer 65534",
         [](const std::string& at, const std::string& from) {
             return link(from.c_str(), at.c_str());
         }},
    };
    uint64_t published = 0;
    for (const Plant& plant : plants) {
        if (!asRoot && std::strstr(plant.said, "gehoert") != nullptr) {
            continue;
        }
        ASSERT_EQ(plant.make(planted, foreign), 0) << plant.said;
        const pid_t shipper = StartShipper();
        const std::string said = std::string("PELMOR.BUF.0000000001 ") + plant.said;
        EXPECT_TRUE(WaitForText(PathOf("ship.err"), said, E2E_WAIT_MS))
            << SupportReadFile(PathOf("ship.err"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // many looks at it
        const ToolRun status = RunShipper({"--status", "pelmor.ini"});
        EXPECT_EQ(status.exitCode, 0) << plant.said;
        EXPECT_NE(status.out.find("Nicht verwendet:  " + said), std::string::npos) << status.out;
        EXPECT_EQ(E2eCount(SupportReadFile(PathOf("ship.err")), "Fehler:"), 1)
            << SupportReadFile(PathOf("ship.err"));
        EXPECT_EQ(StreamCount("PELMOR"), published) << plant.said;
        // Gone: the live file's record goes out, once.
        ASSERT_EQ(remove(planted.c_str()), 0);
        EXPECT_TRUE(WaitForStream("PELMOR", ++published, E2E_WAIT_MS)) << plant.said;
        EXPECT_EQ(Stop(shipper, SIGTERM), 0);
        unlink(state.c_str()); // the next round starts without a state
    }
    std::vector<StoredRecord> stored;
    ASSERT_TRUE(ReadStream("PELMOR", &stored));
    for (const StoredRecord& record : stored) {
        EXPECT_EQ(record.payload, SupportReadFile(PathOf("PELMOR.BUF")));
    }

    // Garbage in the place of a renamed file: set aside whole, never a record.
    const std::string garbage(2 * 552, 'x');
    ShipAppend(planted, garbage);
    const pid_t shipper = StartShipper();
    EXPECT_TRUE(WaitForStream("PELMOR", ++published, E2E_WAIT_MS));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Stop(shipper, SIGTERM), 0);
    EXPECT_EQ(StreamCount("PELMOR"), published);
    EXPECT_EQ(SupportReadFile(planted + ".defekt"), garbage);
    EXPECT_NE(SupportReadFile(PathOf("ship.err"))
                  .find("PELMOR.BUF.0000000001 hat ab Satz 0 keine gueltigen Saetze; "
                        "beiseitegelegt als PELMOR.BUF.0000000001.defekt"),
              std::string::npos)
        << SupportReadFile(PathOf("ship.err"));

    // A link under the live figures' temporary name is not written through.
    const std::string victim = PathOf("victim");
    std::ofstream(victim) << "unberuehrt\n";
    ASSERT_EQ(symlink(victim.c_str(), PathOf("PELMOR.BUF.versand.live.tmp").c_str()), 0);
    const pid_t live = StartShipper();
    ShipAppend(PathOf("PELMOR.BUF"), ShipRecord("b", 2));
    EXPECT_TRUE(WaitForStream("PELMOR", ++published, E2E_WAIT_MS));
    EXPECT_TRUE(WaitForText(PathOf("PELMOR.BUF.versand.live"), "pelmor-ship live 1", E2E_WAIT_MS));
    EXPECT_EQ(Stop(live, SIGTERM), 0);
    EXPECT_EQ(SupportReadFile(victim), "unberuehrt\n");
}

// A state whose position lies past its file's records, or whose generation
// no file name can carry: refused with its reason, the files untouched,
// nothing published; the true state goes on where it stood.
TEST_F(ShipTest, StateThatCannotBeTrueIsRefused) {
    StartNats(0);
    WriteShipIni(LoopbackFreePort(), {"QUELLE     = q"});
    std::string records;
    for (int i = 0; i < 3; ++i) {
        records += ShipRecord("r" + std::to_string(i), i + 1);
    }
    ShipAppend(PathOf("PELMOR.BUF"), records);
    pid_t shipper = StartShipper();
    ASSERT_TRUE(WaitForStream("PELMOR", 3, E2E_WAIT_MS));
    EXPECT_EQ(Stop(shipper, SIGTERM), 0);
    ShipAppend(PathOf("PELMOR.BUF"), records);

    const std::string state = PathOf("PELMOR.BUF.versand");
    const struct {
        const char* key;
        const char* value;
        const char* said;
    } lies[] = {
        {"position", "999999999", "Position 999999999 hinter den 6 Saetzen von PELMOR.BUF"},
        {"generation", "9223372036854775807", "Generation 9223372036854775807 ausserhalb"},
        {"generation", "9999999999", "Generation 9999999999 ausserhalb"},
    };
    for (const auto& lie : lies) {
        const std::string truth = SupportReadFile(state);
        ShipEditState(state, {{lie.key, lie.value}});
        for (const char* words : {"", "--status"}) {
            const ToolRun run =
                RunShipper(words[0] == '\0' ? std::vector<std::string>{"pelmor.ini"}
                                            : std::vector<std::string>{words, "pelmor.ini"});
            EXPECT_EQ(run.exitCode, 1) << lie.value << SupportReadFile(state);
            EXPECT_NE(run.err.find("PELMOR.BUF.versand kann nicht stimmen"), std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find(lie.said), std::string::npos) << run.err;
        }
        const ToolRun check = RunPelmorctl({"check", "pelmor.ini"});
        EXPECT_EQ(check.exitCode, 1) << check.out;
        EXPECT_NE(check.out.find(lie.said), std::string::npos) << check.out;
        EXPECT_EQ(SupportReadFile(PathOf("PELMOR.BUF")), records + records);
        EXPECT_TRUE(ShipLeftovers(dir).empty());
        std::ofstream(state, std::ios::trunc) << truth;
    }
    EXPECT_EQ(StreamCount("PELMOR"), 3u);
    shipper = StartShipper();
    EXPECT_TRUE(WaitForStream("PELMOR", 6, E2E_WAIT_MS));
    EXPECT_EQ(Stop(shipper, SIGTERM), 0);
}

// A server stopped (SIGSTOP) when the shipper starts is an outage: --status
// answers, and once it runs again everything goes out. A stream deleted
// while shipping is made anew without a restart.
TEST_F(ShipTest, HungServerAndDeletedStreamAreOutages) {
    const pid_t nats = StartNats(0);
    WriteShipIni(LoopbackFreePort(), {"QUELLE     = h"});
    std::string records;
    for (int i = 0; i < 5; ++i) {
        records += ShipRecord("h" + std::to_string(i), i + 1);
    }
    ShipAppend(PathOf("PELMOR.BUF"), records);
    ASSERT_EQ(kill(nats, SIGSTOP), 0);
    const pid_t shipper = StartShipper();
    std::this_thread::sleep_for(std::chrono::milliseconds(5000));
    const ToolRun status = RunShipper({"--status", "--json", "pelmor.ini"});
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_NE(status.out.find("\"records_waiting\": 5,"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("\"last_error\": \"NATS"), std::string::npos) << status.out;
    ASSERT_EQ(kill(nats, SIGCONT), 0);
    EXPECT_TRUE(WaitForStream("PELMOR", 5, 30000)) << SupportReadFile(PathOf("ship.err"));

    ASSERT_TRUE(DeleteStream(NatsUrls(), "PELMOR"));
    ShipAppend(PathOf("PELMOR.BUF"), ShipRecord("neu", 6) + ShipRecord("neu", 7));
    EXPECT_TRUE(WaitForStream("PELMOR", 2, 30000)) << SupportReadFile(PathOf("ship.err"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Stop(shipper, SIGTERM), 0);
    EXPECT_EQ(StreamCount("PELMOR"), 2u);
    const std::string log = SupportReadFile(PathOf("ship.err"));
    EXPECT_EQ(E2eCount(log, "Fehler:"), E2eCount(log, "wieder in Ordnung")) << log;
}

// A password in NATSURL goes to the server only: not into the log, the
// state or --status. Credentials and key files others can read, or that
// are missing or no credentials, are refused by name, by the shipper and
// by pelmorctl check.
TEST_F(ShipTest, SecretsStaySecret) {
    const pid_t nats = StartNats(0);
    const std::string plain = NatsUrls();
    const std::string secret = "nats://ich:geheim@" + plain.substr(plain.find("//") + 2);
    WriteShipIni(LoopbackFreePort(), {"NATSURL    = " + secret, "QUELLE     = s"});
    ShipAppend(PathOf("PELMOR.BUF"), ShipRecord("s", 1));
    const pid_t shipper = StartShipper();
    ASSERT_TRUE(WaitForStream("PELMOR", 1, E2E_WAIT_MS)) << SupportReadFile(PathOf("ship.err"));
    Stop(nats, SIGKILL);
    natsPids[0] = -1;
    EXPECT_TRUE(WaitForText(PathOf("PELMOR.BUF.versand"), "NATS nicht erreichbar", E2E_WAIT_MS));
    const ToolRun status = RunShipper({"--status", "pelmor.ini"});
    EXPECT_EQ(Stop(shipper, SIGTERM), 0);
    for (const std::string& shown : {SupportReadFile(PathOf("ship.err")),
                                     SupportReadFile(PathOf("PELMOR.BUF.versand")), status.out}) {
        EXPECT_EQ(shown.find("geheim"), std::string::npos) << shown;
        EXPECT_NE(shown.find(plain), std::string::npos) << shown;
    }

    const std::string creds = PathOf("pelmor.creds");
    const struct {
        const char* key;
        const char* content; // null: no file
        mode_t mode;
        std::string said;
    } files[] = {
        {"NATSCREDS",
         "-----BEGIN NATS USER JWT-----\nx\n------END NATS USER JWT------\n"
         "-----BEGIN USER NKEY SEED-----\ny\n------END USER NKEY SEED------\n",
         0644, creds + " ist fuer andere lesbar"},
        {"NATSKEY", "-----BEGIN PRIVATE KEY-----\n", 0666, creds + " ist fuer andere lesbar"},
        {"NATSCREDS", nullptr, 0600, creds + " fehlt"},
        {"NATSCREDS", "kein Schluessel\n", 0600, creds + " ist keine Credentials-Datei"},
    };
    for (const auto& file : files) {
        unlink(creds.c_str());
        if (file.content != nullptr) {
            std::ofstream(creds) << file.content;
            ASSERT_EQ(chmod(creds.c_str(), file.mode), 0);
        }
        WriteShipIni(LoopbackFreePort(), {std::string(file.key) + " = " + creds,
                                          "NATSCERT   = " + creds, "QUELLE     = s"});
        const ToolRun run = RunShipper({"pelmor.ini"});
        EXPECT_EQ(run.exitCode, 1) << file.said;
        EXPECT_NE(run.err.find(file.said), std::string::npos) << run.err;
        const ToolRun check = RunPelmorctl({"check", "pelmor.ini"});
        EXPECT_EQ(check.exitCode, 1) << check.out;
        EXPECT_NE(check.out.find(file.said), std::string::npos) << check.out;
    }
}

// An IPv6 address in [ ] is refused, not cut to "nats://"; check's last
// line agrees with its exit code; LOGDATEI may not be the shipper's state,
// its lock or a renamed file, for check and for the receiver.
TEST_F(ShipTest, SettingsMeanWhatTheySay) {
    ReserveNats(1);
    WriteShipIni(LoopbackFreePort(), {"NATSURL    = nats://[::1]:4222"});
    ToolRun check = RunPelmorctl({"check", "pelmor.ini"});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_NE(check.out.find("NATSURL      UNGUELTIG"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("pelmor-ship startet mit diesen Einstellungen nicht.\n"),
              std::string::npos)
        << check.out;
    EXPECT_EQ(RunShipper({"pelmor.ini"}).exitCode, 1);

    WriteShipIni(LoopbackFreePort(), {"DUPFENSTER = 2"});
    check = RunPelmorctl({"check", "pelmor.ini"});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_EQ(check.out.substr(check.out.rfind('\n', check.out.size() - 2) + 1),
              "pelmor-ship startet mit diesen Einstellungen nicht.\n");

    for (const char* name : {"PELMOR.BUF.versand", "PELMOR.BUF.versand.lock",
                             "PELMOR.BUF.versand.live", "PELMOR.BUF.0000000007"}) {
        WriteShipIni(LoopbackFreePort(), {}, {std::string("LOGDATEI   = ") + name});
        check = RunPelmorctl({"check", "pelmor.ini"});
        EXPECT_EQ(check.exitCode, 1) << name;
        EXPECT_NE(
            check.out.find(std::string("LOGDATEI \"") + name + "\" ist eine Datei von pelmor-ship"),
            std::string::npos)
            << check.out;
        // Said on stderr alone, as for the buffer file: the log never starts.
        EXPECT_EQ(ReceiverExit(StartReceiver({"pelmor.ini"})), 0) << name;
        EXPECT_NE(SupportReadFile(PathOf("pelmor.err"))
                      .find(std::string("pelmor: Logdatei \"") + name +
                            "\" ist eine Datei von pelmor-ship"),
                  std::string::npos)
            << name;
        EXPECT_NE(access(PathOf(name).c_str(), F_OK), 0) << name;
    }
}
