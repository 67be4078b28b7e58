// The desktop session ending while the real program records: a small X session manager of the
// test's own (the XSMP protocol through libSM, as desktop session managers speak it) tells the
// program that the session shuts down. The take is closed cleanly and kept with its note for the
// next start, and the program ends by itself without asking anything.
#include <poll.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "mci/Take.h"
#include "tests/e2e/RecorderWindow.h"

// After the test framework: the X headers define Bool as a macro.
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// A session manager for one client, on its own thread: registers it, and on shutdown() asks it to
// save itself for the end of the session.
class SessionManager {
  public:
    // Sets up a session manager for the test's program. If initialising or listening fails, it
    // returns early with address_ still empty and no thread started; the test's check on address()
    // catches that. The destructor copes with a thread that never ran.
    SessionManager() {
        // libSM takes plain function pointers, so the static callbacks reach this object through
        // instance_. That means only one manager can exist at a time.
        instance_ = this;
        // A client that goes away is no reason to end the test (the default handler exits).
        IceSetIOErrorHandler([](IceConn) {});
        char error[256] = {};
        // newClient is called for each client that connects. anyHost accepts every host, both here
        // and on each listener below.
        if (!SmsInitialize("taluvo-test", "1", &SessionManager::newClient, nullptr, &SessionManager::anyHost,
                           sizeof error, error))
            return;
        // Fills count_ and listeners_, which run() polls in the same order.
        if (!IceListenForConnections(&count_, &listeners_, sizeof error, error)) return;
        for (int i = 0; i < count_; ++i)
            IceSetHostBasedAuthProc(listeners_[i], &SessionManager::anyHost);
        // Only the local socket: the program reaches it without any network.
        char* ids = IceComposeNetworkIdList(count_, listeners_);
        // The id list is copied before its buffer is freed. It is comma-separated, and the loop
        // keeps the last "local/" entry. For "tcp/x,local/y": at 0 finds the comma at 5 and gives
        // "tcp/x"; at 6 finds no comma, keeps "local/y", and at becomes npos, which ends the loop.
        std::string list = ids;
        std::free(ids);
        for (std::size_t at = 0; at != std::string::npos;) {
            const std::size_t comma = list.find(',', at);
            const std::string id =
                list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            if (id.rfind("local/", 0) == 0) address_ = id;
            at = comma == std::string::npos ? comma : comma + 1;
        }
        // Started last, because run() reads count_ and listeners_ with no lock.
        thread_ = std::thread([this] { run(); });
    }
    // stop_ is seen within one 50 ms poll. The join comes before the listeners are freed, so run()
    // never touches freed objects.
    ~SessionManager() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listeners_) IceFreeListenObjs(count_, listeners_);
        instance_ = nullptr;
    }

    const std::string& address() const { return address_; }
    bool registered() const { return registered_; }
    bool saveDone() const { return saveDone_; }
    // Only raises a flag. The manager thread sends the request on its next round, so every libSM
    // call stays on that one thread.
    void shutdown() { shutdownAsked_ = true; }

  private:
    // Each round rebuilds the poll set: listeners first, then connections. The index arithmetic
    // below depends on that order.
    void run() {
        while (!stop_) {
            std::vector<pollfd> fds;
            for (int i = 0; i < count_; ++i)
                fds.push_back({IceGetListenConnectionNumber(listeners_[i]), POLLIN, 0});
            for (IceConn c : connections_)
                fds.push_back({IceConnectionNumber(c), POLLIN, 0});
            ::poll(fds.data(), fds.size(), 50);
            for (int i = 0; i < count_; ++i) {
                if (!(fds[std::size_t(i)].revents & POLLIN)) continue;
                IceAcceptStatus status;
                IceConn c = IceAcceptConnection(listeners_[i], &status);
                if (!c) continue;
                // The connection handshake is run to its end here, on this thread, before the
                // connection is kept or closed.
                while (IceConnectionStatus(c) == IceConnectPending)
                    if (IceProcessMessages(c, nullptr, nullptr) == IceProcessMessagesIOError) break;
                if (IceConnectionStatus(c) == IceConnectAccepted)
                    connections_.push_back(c);
                else
                    IceCloseConnection(c);
            }
            // Only the connections that were polled: one accepted just now waits for the next round.
            const std::size_t polled = fds.size() - std::size_t(count_);
            // A connection accepted in this round has no entry in fds yet, so i stops at the
            // number that was polled.
            for (std::size_t i = 0; i < connections_.size() && i < polled; ++i) {
                if (!(fds[std::size_t(count_) + i].revents & (POLLIN | POLLHUP))) continue;
                // The lost connection is closed without negotiation and taken to be the client.
                // Breaking out matters: after erase the indices of connections_ no longer line up
                // with fds.
                if (IceProcessMessages(connections_[i], nullptr, nullptr) == IceProcessMessagesIOError) {
                    IceSetShutdownNegotiation(connections_[i], False);
                    IceCloseConnection(connections_[i]);
                    connections_.erase(connections_.begin() + long(i));
                    client_ = nullptr;
                    break;
                }
            }
            // exchange(false) uses up the request exactly once. A request made while no client is
            // registered is dropped.
            if (shutdownAsked_.exchange(false) && client_) {
                shuttingDown_ = true;
                // The arguments are: save both local and global state, shutdown true, any
                // interaction allowed, fast false.
                SmsSaveYourself(client_, SmSaveBoth, True, SmInteractStyleAny, False);
            }
        }
    }

    static Bool anyHost(char*) { return True; }

    // The mask lists every callback filled in below. Returning 1 accepts the client.
    static Status newClient(SmsConn conn, SmPointer, unsigned long* mask, SmsCallbacks* cb, char**) {
        *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
                SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
                SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
                SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
        // A previous client id, if sent, is freed, and a fresh id is always given.
        cb->register_client.callback = [](SmsConn c, SmPointer, char* previous) -> Status {
            if (previous) std::free(previous);
            char* id = SmsGenerateClientID(c);
            SmsRegisterClientReply(c, id); // keeps a copy
            std::free(id);
            // As the protocol has it, a new client is first asked to save its state at once.
            SmsSaveYourself(c, SmSaveLocal, False, SmInteractStyleNone, False);
            // Runs inside IceProcessMessages on the manager thread, so client_ is written only
            // there.
            instance_->client_ = c;
            instance_->registered_ = true;
            return 1;
        };
        // A request to interact is granted at once, and phase 2 below likewise, so the client is
        // never left waiting.
        cb->interact_request.callback = [](SmsConn c, SmPointer, int) { SmsInteract(c); };
        cb->interact_done.callback = [](SmsConn, SmPointer, Bool) {};
        cb->save_yourself_request.callback = [](SmsConn, SmPointer, int, Bool, int, Bool, Bool) {};
        cb->save_yourself_phase2_request.callback = [](SmsConn c, SmPointer) { SmsSaveYourselfPhase2(c); };
        cb->save_yourself_done.callback = [](SmsConn c, SmPointer, Bool) {
            // shuttingDown_ is still false for the save sent at registration. Only the shutdown
            // save sets saveDone_ and tells the client to die.
            if (!instance_->shuttingDown_) return; // the first save, right after registering
            instance_->saveDone_ = true;
            SmsDie(c);
        };
        cb->close_connection.callback = [](SmsConn c, SmPointer, int count, char** reasons) {
            SmFreeReasons(count, reasons);
            // Forgetting the client stops a later shutdown() from sending to a connection that has
            // been cleaned up.
            if (c == instance_->client_) instance_->client_ = nullptr;
            SmsCleanUp(c);
        };
        // Properties are freed and never stored, so get_properties always returns none.
        cb->set_properties.callback = [](SmsConn, SmPointer, int count, SmProp** props) {
            for (int i = 0; i < count; ++i)
                SmFreeProperty(props[i]);
            std::free(props);
        };
        cb->delete_properties.callback = [](SmsConn, SmPointer, int count, char** names) {
            for (int i = 0; i < count; ++i)
                std::free(names[i]);
            std::free(names);
        };
        cb->get_properties.callback = [](SmsConn c, SmPointer) { SmsReturnProperties(c, 0, nullptr); };
        (void)conn;
        return 1;
    }

    static inline SessionManager* instance_ = nullptr;
    int count_ = 0;
    IceListenObj* listeners_ = nullptr;
    std::vector<IceConn> connections_;
    SmsConn client_ = nullptr;
    std::string address_;
    std::thread thread_;
    // The atomics are shared between the test thread and the manager thread. shuttingDown_ is
    // plain because only the manager thread touches it.
    std::atomic<bool> stop_{false}, shutdownAsked_{false}, registered_{false}, saveDone_{false};
    bool shuttingDown_ = false;
};

// Gives the first entry, in directory order, whose name contains ".rec-", or an empty string when
// there is none.
std::string TakeIn(const fs::path& dir) {
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".rec-") != std::string::npos) return e.path().string();
    return {};
}

} // namespace

TEST(SessionEndE2e, theEndOfTheSessionKeepsTheTakeAndEndsTheProgramWithoutAQuestion) {
    if (!NeedServers(true)) return;
    testsupport::TempDir dir;
    UseUserFolders(dir, true);
    // The ICE authority file lives in the temporary folder, so the real user's file is never
    // touched.
    setenv("ICEAUTHORITY", dir.file("iceauthority").c_str(), 1);
    SessionManager manager;
    ASSERT_FALSE(manager.address().empty()) << "the session manager could not listen";
    // Set only while the program starts, so that it inherits the variable. It is unset at once, so
    // that later children such as paplay do not join the session.
    setenv("SESSION_MANAGER", manager.address().c_str(), 1);
    const std::string feed = dir.file("feed.wav"), target = dir.file("meeting.wav");
    testsupport::makeTone(feed, 8.0, 660);

    Child app({Taluvo()});
    unsetenv("SESSION_MANAGER");
    std::vector<std::string> windows;
    ASSERT_TRUE(WaitFor([&] { return !(windows = VisibleWindows("Taluvo", app.pid())).empty(); }, 15000))
        << "running " << app.running() << " exit code " << app.exitCode();
    ASSERT_TRUE(WaitFor([&] { return manager.registered(); }, 5000))
        << "the program did not join the session";
    ASSERT_TRUE(ClickUntil(windows[0], Bar(kRecord), Shown(app.pid(), kRecordDialog)));
    ASSERT_TRUE(AnswerDialog(app.pid(), target)) << "the record dialog did not take the path";
    Child mic({"paplay", "-d", "micfeed", feed});
    std::string take;
    // Waits for two seconds of sound past the header. At 44100 frames a second and 4 bytes a
    // frame, that is TakeHeaderBytes + 352800 bytes.
    ASSERT_TRUE(WaitFor(
        [&] {
            take = TakeIn(dir.path());
            return !take.empty() &&
                   fs::file_size(take) > std::uintmax_t(mci::TakeHeaderBytes + 2 * 44100 * 4);
        },
        15000));

    manager.shutdown();
    ASSERT_TRUE(WaitFor([&] { return !app.running(); }, 8000)) << "the program did not end with the session";
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_TRUE(manager.saveDone());
    mci::TakeInfo info;
    ASSERT_FALSE(mci::inspectTake(take, info)) << "the take is kept";
    EXPECT_TRUE(info.headerAgrees) << "and was closed cleanly";
    EXPECT_GE(info.seconds(), 2.0);
    int notes = 0;
    // Exactly one note with the extension .take must be kept in the state folder for the next
    // start.
    for (auto& e : fs::directory_iterator(dir.file("state/taluvo")))
        notes += e.path().extension() == ".take";
    EXPECT_EQ(notes, 1);
    // The take must stay a take: it is not turned into a file at the chosen path.
    EXPECT_FALSE(fs::exists(target));
}
