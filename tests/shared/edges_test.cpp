// SPDX-License-Identifier: MIT
// libvelkshared at its edges, against servers that misbehave (tests/support/
// fake_server.hpp): no signal in the caller's process, sockets that are
// close-on-exec from birth, one deadline per call, a code and a text for
// every failure, and answers that are not what a server says.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <sys/resource.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fake_server.hpp"
#include "program_output.hpp"
#include "velk_test.hpp"
#include "velkshared.h"

using namespace velk_test;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Every socket the library connects, and whether it was close-on-exec
// already: a program started by another thread in between would inherit
// one that was not.
std::atomic<int> connected{0};
std::atomic<int> connected_inheritable{0};

}  // namespace

// The library's connect() comes here first (the executable's definition
// takes its place), then goes to the C library's.
extern "C" int connect(int fd, const sockaddr* address, socklen_t size) {
    using Real = int (*)(int, const sockaddr*, socklen_t);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "connect"));
    ++connected;
    if ((fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) {
        ++connected_inheritable;
    }
    return real(fd, address, size);
}

namespace {

// The environment a create reads, set for one test and put back after it.
class Place {
public:
    Place(const std::string& url, const char* timeout_ms = "1000") {
        setenv("VELKSHARED_URL", url.c_str(), 1);
        setenv("VELKSHARED_STORE", "edges", 1);
        setenv("VELKSHARED_TIMEOUT_MS", timeout_ms, 1);
    }
    ~Place() {
        unsetenv("VELKSHARED_URL");
        unsetenv("VELKSHARED_STORE");
        unsetenv("VELKSHARED_TIMEOUT_MS");
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
};

std::string text() {
    return velkshared_last_error();
}

long long elapsed_ms(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// How late a call with a time-out of 1000 ms may return: the time-out,
// and room for a loaded machine running sanitizers (the local work itself is
// a few milliseconds). A time-out per read, not per call, took 2.4 s and 14 s.
constexpr long long kLatest = 1700;

// A server that answers the set-up and then every command with `bytes`.
FakeServer::Behaviour answering(const std::string& bytes) {
    FakeServer::Behaviour behaviour;
    behaviour.answer = [bytes](const FakeServer::Command&) {
        return bytes;
    };
    return behaviour;
}

// A create against `server` fails with ETIMEDOUT, within the time-out.
void expect_create_times_out(const FakeServer& server) {
    const Place place(server.url());
    const auto start = Clock::now();
    errno = 0;
    EXPECT_EQ(make_client(), nullptr);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_LT(elapsed_ms(start), kLatest);
}

// velkshared-ctl's exit status (-N when signal N ended it) and output.
std::pair<int, std::string> ctl(const std::string& arguments) {
    return program_output(std::string(VELKSHARED_TEST_CTL) + " " + arguments);
}

}  // namespace

// A server that accepts and closes (full, shutting down, in protected mode):
// the calls fail with a code, whatever the process does with SIGPIPE, which
// stays as it was.
TEST(Edges, AClosingServerRaisesNoSignal) {
    struct sigaction before {};
    struct sigaction deflt {};
    deflt.sa_handler = SIG_DFL;
    ASSERT_EQ(sigaction(SIGPIPE, &deflt, &before), 0);
    for (const char* greeting : {"", "-ERR max number of clients reached\r\n"}) {
        FakeServer::Behaviour closing;
        closing.close_at_once = true;
        closing.greeting = greeting;
        FakeServer server(closing);
        const Place place(server.url());
        for (int round = 0; round < 20; ++round) {
            errno = 0;
            EXPECT_EQ(make_client(), nullptr);
            EXPECT_EQ(errno, ENOTCONN);
            EXPECT_NE(text(), "");
            EXPECT_EQ(velkshared_clear(nullptr, nullptr), -ENOTCONN);
        }
        EXPECT_EQ(ctl("show --url " + server.url()).first, 1);
    }
    // A handle whose server closes as a request arrives.
    FakeServer::Behaviour hanging_up = answering(FakeServer::kClose);
    FakeServer server(hanging_up);
    const Place place(server.url());
    Client client = make_client();
    ASSERT_TRUE(client);
    for (int round = 0; round < 20; ++round) {
        const int rc = put_one(client.get(), "ns", "k", std::string(100000, 'v'));
        EXPECT_TRUE(rc == -ETIMEDOUT || rc == -ENOTCONN) << rc;
        EXPECT_NE(text(), "");
    }
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGPIPE, &before, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_DFL);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(Edges, EverySocketIsCloseOnExecFromItsBirth) {
    FakeServer server(answering("*0\r\n"));
    const Place place(server.url());
    connected = 0;
    connected_inheritable = 0;
    Client client = make_client();
    ASSERT_TRUE(client);
    EXPECT_EQ(velkshared_clear(nullptr, nullptr), -EPROTO);  // an answer that is no list of names
    EXPECT_GE(connected.load(), 2);
    EXPECT_EQ(connected_inheritable.load(), 0);
}

// The time-out bounds the whole call: set-up, script loading and retries
// included, not each read.
TEST(Edges, OneDeadlinePerCall) {
    {
        // One byte every 0.3 s: each read would finish in time.
        FakeServer::Behaviour dripping;
        dripping.drip = milliseconds(300);
        FakeServer server(dripping);
        expect_create_times_out(server);
        EXPECT_NE(text().find("no answer from unix://"), std::string::npos) << text();
        EXPECT_NE(text().find("within 1000 ms"), std::string::npos) << text();
    }
    {
        // Each answer 0.6 s late: a create (one round trip) is in time; a
        // namespace call whose script the server lost needs two, and is not.
        FakeServer::Behaviour late;
        late.late = milliseconds(600);
        late.answer = [](const FakeServer::Command& command) -> std::optional<std::string> {
            if (command[0] == "EVALSHA") {
                return std::string("-NOSCRIPT No matching script.\r\n");
            }
            return std::string("$40\r\n") + std::string(40, 'a') + "\r\n";
        };
        FakeServer server(late);
        const Place place(server.url());
        Client client = make_client();
        ASSERT_TRUE(client) << text();
        const auto start = Clock::now();
        EXPECT_EQ(velk_create_namespace(client.get(), "ns", nullptr), -ETIMEDOUT);
        EXPECT_LT(elapsed_ms(start), kLatest);
        EXPECT_NE(text().find("within 1000 ms"), std::string::npos) << text();
    }
    {
        // Never an answer after the set-up; the cluster always busy; and a
        // call that waits for another one's turn on the same handle.
        FakeServer silent(FakeServer::Behaviour{});
        FakeServer busy(answering("-TRYAGAIN Multiple keys request during rehashing of slot\r\n"));
        for (FakeServer* server : {&silent, &busy}) {
            const Place place(server->url());
            Client client = make_client();
            ASSERT_TRUE(client);
            // A get (one command), a put (a transaction) and a delete (a
            // script) at once: two of them wait for their turn.
            std::atomic<long long> slowest{0};
            std::vector<std::thread> callers;
            for (int t = 0; t < 3; ++t) {
                callers.emplace_back([&, t] {
                    const auto start = Clock::now();
                    const char* keys[] = {"k"};
                    int32_t status = 0;
                    const int rc = t == 0   ? (get_value(client.get(), "ns", "k") ? 0 : -ETIMEDOUT)
                                   : t == 1 ? put_one(client.get(), "ns", "k", "v")
                                            : velk_batch_delete(client.get(), "ns", keys, 1, nullptr, &status,
                                                                1, nullptr);
                    EXPECT_EQ(rc, -ETIMEDOUT);
                    slowest = std::max(slowest.load(), elapsed_ms(start));
                });
            }
            for (std::thread& caller : callers) {
                caller.join();
            }
            EXPECT_LT(slowest.load(), kLatest);
            velk_get_item_t item{};
            item.key = "k";
            char buffer[4];
            void* buffers[] = {buffer};
            const uint64_t sizes[] = {sizeof buffer};
            int32_t status = 0;
            uint64_t length = 0;
            EXPECT_EQ(
                velk_batch_get_into(client.get(), "ns", &item, 1, buffers, sizes, &status, &length, nullptr),
                -ETIMEDOUT);
            EXPECT_NE(text().find(server == &silent ? "no answer" : "did not serve"), std::string::npos)
                << text();
        }
    }
}

// Redirections to nowhere and without end: a code and a text, never a
// loop or a crash.
TEST(Edges, RedirectionsThatLeadNowhere) {
    FakeServer nowhere(answering("-MOVED 1 127.0.0.1:1\r\n"));
    FakeServer asked(answering("-ASK 1 127.0.0.1:1\r\n"));
    for (FakeServer* server : {&nowhere, &asked}) {
        const Place place(server->url());
        Client client = make_client();
        ASSERT_TRUE(client);
        EXPECT_EQ(put_one(client.get(), "ns", "k", "v"), -ENOTCONN);
        EXPECT_NE(text().find("cannot connect to redis://127.0.0.1:1"), std::string::npos) << text();
    }
    // A redirection that names no node is the server's refusal.
    for (const char* odd :
         {"-MOVED 1 nowhere\r\n", "-MOVED 1 :6379\r\n", "-MOVED 1 host:\r\n", "-ASK 1 host:63x9\r\n"}) {
        FakeServer server(answering(odd));
        const Place place(server.url());
        Client client = make_client();
        ASSERT_TRUE(client);
        EXPECT_EQ(put_one(client.get(), "ns", "k", "v"), -EPROTO) << odd;
        EXPECT_EQ(text(), std::string(odd + 1, std::strlen(odd) - 3));
    }
    {
        // Asked to the node the slot moves to, which is not ready yet
        // (TRYAGAIN), again and again until the deadline.
        std::atomic<bool> asking{false};
        int port = 0;
        FakeServer::Behaviour moving;
        moving.answer = [&](const FakeServer::Command& command) -> std::optional<std::string> {
            if (command[0] == "ASKING") {
                asking = true;
                return std::string("+OK\r\n");
            }
            return asking.exchange(false) ? std::string("-TRYAGAIN slot half moved\r\n")
                                          : "-ASK 1 127.0.0.1:" + std::to_string(port) + "\r\n";
        };
        FakeServer server(moving);
        port = server.port();
        const Place place(server.url());
        Client client = make_client();
        ASSERT_TRUE(client);
        const auto start = Clock::now();
        EXPECT_EQ(put_one(client.get(), "ns", "k", "v"), -ETIMEDOUT);
        EXPECT_LT(elapsed_ms(start), kLatest);
        EXPECT_NE(text(), "");
    }
    // Sent back to itself again and again: followed until the deadline,
    // then -110 with what the cluster said last.
    FakeServer::Behaviour circling;
    int port = 0;
    circling.answer = [&port](const FakeServer::Command&) -> std::optional<std::string> {
        return "-MOVED 1 127.0.0.1:" + std::to_string(port) + "\r\n";
    };
    FakeServer circle(circling);
    port = circle.port();
    const Place place(circle.url());
    Client client = make_client();
    ASSERT_TRUE(client);
    const auto start = Clock::now();
    EXPECT_EQ(put_one(client.get(), "ns", "k", "v"), -ETIMEDOUT);
    EXPECT_LT(elapsed_ms(start), kLatest);
    EXPECT_NE(text().find("last answered: MOVED 1 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << text();
}

// A slot on its way to another node, which never had the script (NOSCRIPT
// after ASKING) and is not ready for a while (TRYAGAIN): the call loads the
// script there and follows the cluster for as long as its deadline allows,
// far past any fixed number of redirections.
TEST(Edges, AMovingSlotIsFollowedUntilTheDeadline) {
    std::atomic<bool> loaded{false};
    std::atomic<int> tries{0};
    FakeServer::Behaviour importing;
    importing.answer = [&](const FakeServer::Command& command) -> std::optional<std::string> {
        if (command[0] == "SCRIPT") {
            loaded = true;
            return std::string("$40\r\n") + std::string(40, 'a') + "\r\n";
        }
        if (command[0] == "ASKING") {
            return std::string("+OK\r\n");
        }
        if (!loaded) {
            return std::string("-NOSCRIPT No matching script. Please use EVAL.\r\n");
        }
        return ++tries < 20 ? "-TRYAGAIN Multiple keys request during rehashing of slot\r\n" : ":0\r\n";
    };
    FakeServer to(importing);
    FakeServer from(answering("-ASK 1 127.0.0.1:" + std::to_string(to.port()) + "\r\n"));
    const Place place(from.url(), "5000");
    Client client = make_client();
    ASSERT_TRUE(client) << text();
    EXPECT_EQ(velk_create_namespace(client.get(), "ns", nullptr), VELK_OK) << text();
    EXPECT_EQ(tries.load(), 20);
    // Every try there is asked for, and the script was loaded first.
    const std::vector<FakeServer::Command> seen = to.seen();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0][0], "ASKING");
    for (std::size_t i = 1; i < seen.size(); ++i) {
        if (seen[i][0] == "EVALSHA") {
            EXPECT_EQ(seen[i - 1][0], "ASKING") << i;
        }
    }
}

// Each connection attempt has a share of the call's time-out: a node that
// accepts and then says nothing leaves the rest to the others, is named when
// the call fails for it, and is tried after the others for a while.
TEST(Edges, NodesThatHangCostAShareOfTheCall) {
    FakeServer hung(FakeServer::Behaviour{});
    hung.hang();
    {
        // The first node of a create hangs: the second serves.
        FakeServer good(answering("*1\r\n$1\r\ng\r\n"));
        const Place place(hung.url() + "," + good.url());
        const auto start = Clock::now();
        Client client = make_client();
        ASSERT_TRUE(client) << text();
        EXPECT_LT(elapsed_ms(start), 700);  // a quarter of 1000 ms, and room
        EXPECT_EQ(get_value(client.get(), "ns", "k"), "g");
    }
    {
        // Every node hangs: -110 within the time-out, naming the first.
        FakeServer also(FakeServer::Behaviour{});
        also.hang();
        const Place place(hung.url() + "," + also.url());
        const auto start = Clock::now();
        errno = 0;
        EXPECT_EQ(make_client(), nullptr);
        EXPECT_EQ(errno, ETIMEDOUT);
        EXPECT_LT(elapsed_ms(start), kLatest);
        EXPECT_NE(text().find("no answer from " + hung.url()), std::string::npos) << text();
    }
    // The URL's one node hangs under a handle: the call that was out fails
    // at its deadline, naming it; the next goes to another node the cluster
    // listed (CLUSTER SLOTS), at once.
    FakeServer other(answering("*1\r\n$1\r\nb\r\n"));
    FakeServer::Behaviour listing = answering("*1\r\n$1\r\na\r\n");
    listing.cluster_slots =
        "*1\r\n*3\r\n:0\r\n:16383\r\n*3\r\n$9\r\n127.0.0.1\r\n:" + std::to_string(other.port()) +
        "\r\n$2\r\nid\r\n";
    FakeServer first(listing);
    const Place place(first.url());
    Client client = make_client();
    ASSERT_TRUE(client) << text();
    EXPECT_EQ(get_value(client.get(), "ns", "k"), "a");
    first.hang();
    const char* keys[] = {"k"};
    velk_query_result_t result{};
    EXPECT_EQ(velk_batch_query(client.get(), "ns", keys, 1, nullptr, &result, 1), -ETIMEDOUT);
    EXPECT_NE(text().find("no answer from " + first.url()), std::string::npos) << text();
    const auto start = Clock::now();
    EXPECT_EQ(get_value(client.get(), "ns", "k"), "b") << text();
    EXPECT_LT(elapsed_ms(start), 200);  // the hung node was not tried first
}

// With replicas asked for, each call that writes ends with WAIT in the same
// round trip, and fewer confirmations are -110 with both counts; reads wait
// for nothing. A command that fails inside a put's or a delete's transaction
// fails the call, whatever the others answered.
TEST(Edges, WritesWaitForReplicasAndLookAtEveryAnswer) {
    std::atomic<int> confirming{1};
    std::atomic<bool> failing{false};
    FakeServer::Behaviour behaviour;
    behaviour.answer = [&](const FakeServer::Command& command) -> std::optional<std::string> {
        const std::string& name = command[0];
        if (name == "MULTI") {
            return std::string("+OK\r\n");
        }
        if (name == "EXEC") {
            return std::string(
                       failing ? "*3\r\n-ERR user_script:9: attempt to perform arithmetic on a nil value\r\n"
                               : "*3\r\n$1\r\n1\r\n") +
                   ":1\r\n:1\r\n";
        }
        if (name == "WAIT") {
            return ":" + std::to_string(confirming) + "\r\n";
        }
        if (name == "EVALSHA") {
            return std::string(":0\r\n");
        }
        return std::string(name == "HMGET" ? "*1\r\n$1\r\nv\r\n" : "+QUEUED\r\n");
    };
    FakeServer server(behaviour);
    const std::string url = server.url();
    velkshared_options_t options = {};
    options.url = url.c_str();
    options.timeout_ms = 1000;
    options.replicas = 1;
    const Client client(velkshared_client_create(&options));
    ASSERT_TRUE(client) << text();
    const char* keys[] = {"k"};
    int32_t status = 0;
    const struct {
        const char* name;
        bool writes;
        std::function<int()> call;
    } calls[] = {
        {"put", true,
         [&] {
             return put_one(client.get(), "ns", "k", "v");
         }},
        {"delete", true,
         [&] {
             return velk_batch_delete(client.get(), "ns", keys, 1, nullptr, &status, 1, nullptr);
         }},
        {"create", true,
         [&] {
             return velk_create_namespace(client.get(), "other", nullptr);
         }},
        {"get", false,
         [&] {
             return get_value(client.get(), "ns", "k") == "v" ? 0 : -1;
         }},
    };
    for (const int confirmed : {1, 0}) {
        confirming = confirmed;
        for (const auto& c : calls) {
            const std::size_t before = server.seen().size();
            const int rc = c.call();
            const std::vector<FakeServer::Command> seen = server.seen();
            ASSERT_GT(seen.size(), before) << c.name;
            EXPECT_EQ(seen.back()[0] == "WAIT", c.writes) << c.name;
            if (!c.writes) {
                EXPECT_EQ(rc, 0) << c.name;
                continue;
            }
            EXPECT_TRUE(seen[seen.size() - 2][0] == "EXEC" || seen[seen.size() - 2][0] == "EVALSHA")
                << c.name;
            EXPECT_EQ(seen.back()[1], "1");
            const int within = std::atoi(seen.back()[2].c_str());
            EXPECT_TRUE(within > 0 && within <= 1000) << seen.back()[2];
            EXPECT_EQ(rc, confirmed == 1 ? VELK_OK : -ETIMEDOUT) << c.name << ": " << text();
            if (confirmed == 0) {
                EXPECT_NE(text().find("confirmed by 0 of the 1 replicas asked for"), std::string::npos)
                    << text();
            }
        }
    }
    confirming = 1;
    failing = true;
    for (const char* what : {"put", "delete"}) {
        const int rc = std::string(what) == "put"
                           ? put_one(client.get(), "ns", "k", "v")
                           : velk_batch_delete(client.get(), "ns", keys, 1, nullptr, &status, 1, nullptr);
        EXPECT_EQ(rc, -EPROTO) << what;
        EXPECT_NE(text().find(std::string("failed a command of the ") + what), std::string::npos) << text();
        EXPECT_NE(text().find("attempt to perform arithmetic"), std::string::npos) << text();
    }
}

// Answers that no server of the store gives: every call fails with -71 and
// a text (or reads them as nothing stored), writes no record, and the
// handle stays usable.
TEST(Edges, AnswersThatAreNotTheStoresAreRefused) {
    const char* answers[] = {":7\r\n",
                             "*0\r\n",
                             "$-1\r\n",
                             "+OK\r\n",
                             "*1\r\n:1\r\n",
                             "*1\r\n$2\r\nxy\r\n",
                             "*2\r\n$1\r\nx\r\n:1\r\n",
                             "*2\r\n$20\r\n01234567890123456789\r\n$1\r\n1\r\n",
                             "*2\r\n*1\r\n$2\r\n3:\r\n*1\r\n$2\r\nxy\r\n",
                             "*2\r\n*1\r\n$2\r\n3:\r\n:1\r\n",
                             "*4\r\n:1\r\n$1\r\nx\r\n$2\r\nxy\r\n:0\r\n",
                             "*4\r\n:1\r\n$1\r\nx\r\n$20\r\n01234567890123456789\r\n$1\r\n0\r\n",
                             "-ERR no\r\n",
                             "?not the protocol\r\n"};
    for (const char* answer : answers) {
        FakeServer server(answering(answer));
        const Place place(server.url());
        Client client = make_client();
        ASSERT_TRUE(client) << answer;
        velk_namespace_info_t info{};
        int total = -1;
        velk_query_result_t result{};
        const char* keys[] = {"k"};
        int32_t status = 99;
        const velk_meta_pair_t filter[] = {{"m", "1"}};
        velk_get_item_t filtered{};
        filtered.key = "k";
        filtered.meta_filter = filter;
        filtered.meta_filter_count = 1;
        const auto callback = [](int32_t, const void* const*, const uint64_t*, const int32_t*, void*) {
            return 0;
        };
        const std::vector<std::pair<const char*, int>> calls = {
            {"put", put(client.get(), "ns", {PutSpec{"k", "v", {{"m", "1"}}, 3, 2}})},
            {"get", get_value(client.get(), "ns", "k") ? 0 : -1},
            {"filtered get", velk_batch_get(client.get(), "ns", &filtered, 1, callback, nullptr, nullptr)},
            {"query", velk_batch_query(client.get(), "ns", keys, 1, nullptr, &result, 1)},
            {"delete", velk_batch_delete(client.get(), "ns", keys, 1, nullptr, &status, 1, nullptr)},
            {"create", velk_create_namespace(client.get(), "ns", nullptr)},
            {"update", velk_update_namespace(client.get(), "ns", nullptr)},
            {"drop", velk_delete_namespace(client.get(), "ns")},
            {"describe", velk_get_namespace(client.get(), "ns", &info)},
            {"list", velk_list_namespaces(client.get(), &info, 1, &total)},
        };
        for (const auto& [call, rc] : calls) {
            if (rc < 0 && rc != -1 && rc != VELK_ERR_NAMESPACE_NOT_FOUND) {
                EXPECT_TRUE(rc == -EPROTO || rc == -ETIMEDOUT) << answer << " " << call << ": " << rc;
                EXPECT_NE(text(), "") << answer << " " << call;
            }
        }
        if (calls[3].second == 1) {
            velk_query_result_free(&result, 1);
        }
        EXPECT_TRUE(status == 99 || status == VELK_ERR_NOT_FOUND || status == VELK_OK) << answer;
    }
}

// A URL that cannot be used: a create fails with EINVAL and a text that
// says which part is wrong.
TEST(Edges, UrlsThatCannotBeUsedAreExplained) {
    const std::string long_path = "unix:///tmp/" + std::string(100, 'p') + ".sock";
    const struct {
        std::string url;
        const char* says;
    } cases[] = {
        {"http://:s3cret@host", "scheme is not supported"},
        {"redis://s3cret@host", "has no \":\""},
        {"redis://:s3cret@host:99999", "port"},
        {"redis://:s3cret@host/x", "database"},
        {long_path, "longer than a socket address"},
    };
    for (const auto& c : cases) {
        const Place place(c.url);
        errno = 0;
        EXPECT_EQ(make_client(), nullptr) << c.url;
        EXPECT_EQ(errno, EINVAL) << c.url;
        EXPECT_NE(text().find(c.says), std::string::npos) << c.url << ": " << text();
        EXPECT_EQ(velkshared_clear(nullptr, nullptr), -EINVAL);
        EXPECT_NE(text().find(c.says), std::string::npos) << c.url << ": " << text();
    }
    const Place place("redis://127.0.0.1", "soon");
    EXPECT_EQ(make_client(), nullptr);
    EXPECT_NE(text().find("VELKSHARED_TIMEOUT_MS"), std::string::npos) << text();
}

// Whatever a URL's shape, no text shows its password: not the library's
// after a create or a clear that fails, not velkshared-ctl's. Of a URL that
// parses, the user and the rest are shown; of one that does not,
// everything between its scheme-like prefix (or its start) and its last
// "@" is hidden. Every password here holds "s3", which nothing else does.
TEST(Edges, NoTextShowsAPassword) {
    const struct {
        std::string url;
        std::string shown;
    } cases[] = {
        {"redis://:s3cret@127.0.0.1:1/2", "redis://:***@127.0.0.1:1/2"},
        {"redis://app:s3cret@127.0.0.1:1", "redis://app:***@127.0.0.1:1"},
        {"redis://:s3c@r,et@127.0.0.1:1,127.0.0.1:2", "redis://:***@127.0.0.1:1,127.0.0.1:2"},
        {"redis://:s3%63ret@127.0.0.1:1", "redis://:***@127.0.0.1:1"},
        {"redis://:s3cret@127.0.0.1:1,redis://:s3cret@127.0.0.1:1", "redis://:***@127.0.0.1:1"},
        {"unix://:s3cret@/nowhere/a.sock?db=1", "unix://:***@/nowhere/a.sock?db=1"},
        {"unix://:s3,cret@/nowhere/a.sock,unix://u:s3cret@/nowhere/b,c.sock",
         "unix://:***@/nowhere/a.sock,unix://u:***@/nowhere/b,c.sock"},
        // No URL: everything that may be credentials goes.
        {"redis://s3cret@127.0.0.1:1", "redis://***@127.0.0.1:1"},
        {"redis:/:s3cret@127.0.0.1:1", "redis:/***@127.0.0.1:1"},
        {"redis::s3cret@127.0.0.1", "redis:***@127.0.0.1"},
        {"redis//:s3cret@127.0.0.1", "***@127.0.0.1"},
        {":s3cret@127.0.0.1", "***@127.0.0.1"},
        {" redis://:s3cret@127.0.0.1", "***@127.0.0.1"},
        {"http://user:s3cret@127.0.0.1", "http://***@127.0.0.1"},
        {"redis://:s3cret@", "redis://***@"},
        {"redis://:s3cret@127.0.0.1:99999", "redis://***@127.0.0.1:99999"},
        {"unix://:s3cret@/nowhere/a.sock,unix://:s3cret@relative", "unix://***@relative"},
        {"unix://:s3cret@/nowhere/a.sock?db=x", "unix://***@/nowhere/a.sock?db=x"},
    };
    for (const auto& c : cases) {
        const Place place(c.url);
        EXPECT_EQ(make_client(), nullptr) << c.url;
        const bool unusable = errno == EINVAL;
        EXPECT_EQ(text().find("s3"), std::string::npos) << c.url << ": " << text();
        if (unusable) {
            EXPECT_NE(text().find("the URL " + c.shown + ": "), std::string::npos) << c.url << ": " << text();
        }
        EXPECT_NE(velkshared_clear(nullptr, nullptr), 0) << c.url;
        EXPECT_EQ(text().find("s3"), std::string::npos) << c.url << ": " << text();
        const auto [status, out] = ctl("show --url '" + c.url + "'");
        EXPECT_EQ(status, unusable ? 2 : 1) << c.url << ": " << out;
        EXPECT_EQ(out.find("s3"), std::string::npos) << c.url << ": " << out;
        EXPECT_NE(out.find(" " + c.shown + ": "), std::string::npos) << c.url << ": " << out;
    }
    // A server that does not know AUTH echoes its arguments, whole or cut.
    for (const char* echo : {"'s3cret-and-more' ", "'s3cret-a"}) {
        FakeServer::Behaviour setup;
        setup.setup_too = true;
        setup.answer = [&](const FakeServer::Command& command) -> std::optional<std::string> {
            if (command[0] == "AUTH") {
                return std::string("-ERR unknown command 'AUTH', with args beginning with: ") + echo + "\r\n";
            }
            return std::string("+OK\r\n");
        };
        FakeServer server(setup);
        const std::string url = "unix://:s3cret-and-more@" + server.url().substr(7);
        const Place place(url);
        errno = 0;
        EXPECT_EQ(make_client(), nullptr);
        EXPECT_EQ(errno, EPROTO);
        // (The fake server's folder has a random name: the whole secret
        // is looked for.)
        EXPECT_NE(text().find("unknown command 'AUTH', with args beginning with: '***"), std::string::npos)
            << text();
        EXPECT_EQ(text().find("s3cret"), std::string::npos) << text();
        const auto [status, out] = ctl("show --url '" + url + "'");
        EXPECT_EQ(status, 1) << out;
        EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
    }
}

// What a server answers to a connection's set-up: a refused password, user
// or database is the server's refusal (EPROTO); a refused CONFIG is no
// reason to give up; a server that says why and closes was not reached.
TEST(Edges, SetUpAnswers) {
    const struct {
        const char* url_tail;
        const char* first;  // the answer to the first set-up command
        bool every;         // the answer to every one of them
        int errno_value;    // 0: the create succeeds
    } cases[] = {
        {"", "-ERR unknown command 'CONFIG'", false, 0},
        {"?db=3", "-ERR DB index is out of range", false, EPROTO},
        {"", "-NOAUTH Authentication required.", true, EPROTO},
        {"", "-ERR max number of clients reached", false, ENOTCONN},
    };
    for (const auto& c : cases) {
        const bool closes = c.errno_value == ENOTCONN;
        std::atomic<int> answered{0};
        FakeServer::Behaviour setup;
        setup.setup_too = true;
        setup.answer = [&](const FakeServer::Command&) -> std::optional<std::string> {
            if (answered++ == 0 || c.every) {
                return std::string(c.first) + "\r\n";
            }
            return std::string(closes ? FakeServer::kClose : "+OK\r\n");
        };
        FakeServer server(setup);
        const Place place(server.url() + c.url_tail);
        errno = 0;
        Client client = make_client();
        EXPECT_EQ(client != nullptr, c.errno_value == 0) << c.first << ": " << text();
        if (c.errno_value != 0) {
            EXPECT_EQ(errno, c.errno_value) << c.first << ": " << text();
            EXPECT_NE(text().find(c.first + 1), std::string::npos) << text();
        }
    }
}

// The program's own signal handlers (an interval timer) end no wait early.
TEST(Edges, SignalsThatInterruptAWaitEndNoCall) {
    struct sigaction ticking {};
    ticking.sa_handler = [](int) {
    };  // no SA_RESTART: every wait is interrupted
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGALRM, &ticking, &before), 0);
    const itimerval every_5ms{{0, 5000}, {0, 5000}};
    setitimer(ITIMER_REAL, &every_5ms, nullptr);
    FakeServer::Behaviour late = answering("*1\r\n$2\r\nhi\r\n");
    late.late = milliseconds(200);
    FakeServer server(late);
    {
        const Place place(server.url());
        Client client = make_client();
        ASSERT_TRUE(client) << text();
        EXPECT_EQ(get_value(client.get(), "ns", "k"), "hi");
    }
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &before, nullptr);
}

// A server that takes no more of a request, one whose queue of connections
// is full, and one that never accepts: codes within the deadline.
TEST(Edges, ServersThatTakeNothing) {
    {
        // It reads nothing at all: the set-up gets no answer.
        FakeServer::Behaviour deaf;
        deaf.never_read = true;
        FakeServer server(deaf);
        expect_create_times_out(server);
    }
    {
        // It answers the set-up, then answers nothing: a large value
        // waits to go out, and the call ends at its deadline.
        FakeServer server(FakeServer::Behaviour{});
        const Place place(server.url());
        Client client = make_client();
        ASSERT_TRUE(client);
        PutBatch batch({PutSpec{"k", std::string(16 << 20, 'x')}});  // far more than a socket holds
        velk_put_result_t result;
        const auto start = Clock::now();
        EXPECT_EQ(velk_batch_put(client.get(), "ns", batch.items.data(), 1, &result, 1, nullptr), -ETIMEDOUT);
        EXPECT_LT(elapsed_ms(start), kLatest);
        EXPECT_NE(text().find("within 1000 ms"), std::string::npos) << text();
    }
    {
        // Its queue holds one connection, which another client has taken:
        // the create waits until the server accepts, within the deadline.
        FakeServer::Behaviour slow;
        slow.accept_after = milliseconds(300);
        FakeServer server(slow);
        const int other = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = server.url().substr(7);
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::connect(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const Place place(server.url());
        Client client = make_client();
        EXPECT_TRUE(client) << text();
        close(other);
    }
    {
        // Over TCP, a server that never accepts: no connection in time.
        FakeServer::Behaviour never;
        never.accept_after = std::chrono::hours(1);
        FakeServer server(never);
        std::vector<int> others;
        for (int i = 0; i < 4; ++i) {  // fill its queue, whatever the kernel allows
            others.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            sockaddr_in loopback = loopback_address(static_cast<std::uint16_t>(server.port()));
            (void)::connect(others.back(), reinterpret_cast<sockaddr*>(&loopback), sizeof loopback);
        }
        const Place place("redis://127.0.0.1:" + std::to_string(server.port()), "500");
        const auto start = Clock::now();
        errno = 0;
        EXPECT_EQ(make_client(), nullptr);
        EXPECT_TRUE(errno == ENOTCONN || errno == ETIMEDOUT) << errno;
        EXPECT_LT(elapsed_ms(start), 900);
        for (const int fd : others) {
            close(fd);
        }
    }
}

// Names that lead nowhere and a process with no descriptor left: -107 with
// the reason.
TEST(Edges, NoConnectionAndWhy) {
    // A port nothing listens on, for every address of the name.
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::string closed_port = std::to_string(bind_free_loopback_port(probe));
    close(probe);
    const struct {
        std::string url;
        std::string says;
    } cases[] = {
        {"redis://no-such-host.invalid", "cannot find the server redis://no-such-host.invalid:6379"},
        {"redis://localhost:" + closed_port, "cannot connect to redis://localhost:" + closed_port},
        {"unix:///nowhere/velkshared.sock",
         "cannot connect to unix:///nowhere/velkshared.sock: No such file"},
    };
    for (const auto& c : cases) {
        const Place place(c.url);
        errno = 0;
        EXPECT_EQ(make_client(), nullptr) << c.url;
        EXPECT_EQ(errno, ENOTCONN) << c.url;
        EXPECT_NE(text().find(c.says), std::string::npos) << text();
    }
    FakeServer server(FakeServer::Behaviour{});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const Place place(server.url());
        const rlimit none{3, 3};  // standard input, output and error only
        setrlimit(RLIMIT_NOFILE, &none);
        errno = 0;
        const bool refused = make_client() == nullptr && errno == ENOTCONN &&
                             text().find("Too many open files") != std::string::npos;
        _exit(refused ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Clearing a store whose namespaces keep changing gives up after a while,
// with a text; one answered with something else is refused.
TEST(Edges, ClearingAStoreThatKeepsChanging) {
    FakeServer::Behaviour changing;
    changing.answer = [](const FakeServer::Command& command) -> std::optional<std::string> {
        return std::string(command[0] == "HKEYS" ? "*1\r\n$1\r\na\r\n" : ":-1\r\n");
    };
    FakeServer server(changing);
    const Place place(server.url());
    EXPECT_EQ(velkshared_clear(nullptr, nullptr), -EPROTO);
    EXPECT_NE(text().find("kept changing"), std::string::npos) << text();
}
