// SPDX-License-Identifier: MIT
// What only a shared store can show: handles and processes that share one
// store, a handle used across fork(), the server failing under a client
// (stopped, hung, restarted, its scripts flushed, full, and refusing a value
// too large for it), and velkshared-ctl. The rest of its behaviour is the
// black-box suite's.
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "program_output.hpp"
#include "redis_words.hpp"
#include "store_0_1_0.hpp"
#include "velk_test.hpp"
#include "velkshared.h"

using namespace velk_test;

namespace {

// velkshared-ctl's exit status and everything it printed.
std::pair<int, std::string> ctl(const std::string& arguments) {
    return program_output(std::string(VELKSHARED_TEST_CTL) + " " + arguments);
}

std::string unique_store(const std::string& what) {
    return "processes:" + what + ":" + std::to_string(getpid());
}

// Makes handles on one store (of the fixture's server, unless `url`).
Client client_on(const std::string& store, const char* url = nullptr) {
    setenv("VELKSHARED_STORE", store.c_str(), 1);
    if (url != nullptr) {
        setenv("VELKSHARED_URL", url, 1);
    }
    return make_client();
}

// A redis-server of a test's own, which the test may stop, hang or fill:
// velkshared-server's, in a folder of the test's own.
class PrivateServer {
public:
    explicit PrivateServer(const std::string& name) : dir_(std::string(VELKSHARED_TEST_WORK) + "/" + name) {}
    ~PrivateServer() { stop(); }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;
    // `options`: velkshared-server's (--tcp), then "--" and the server's.
    bool start(const std::string& options = "") {
        FILE* out = popen(
            (std::string(VELKSHARED_TEST_SERVER) + " start --dir '" + dir_ + "' " + options).c_str(), "r");
        char line[512];
        while (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
            const std::string text(line);
            if (text.rfind("VELKSHARED_URL='", 0) == 0) {
                url_ = text.substr(16, text.find('\'', 16) - 16);
            }
        }
        return out != nullptr && pclose(out) == 0 && !url_.empty();
    }
    bool stop() {
        return std::system((std::string(VELKSHARED_TEST_SERVER) + " stop --dir '" + dir_ + "'").c_str()) == 0;
    }
    bool cli(const std::string& command) {
        return std::system(("redis-cli -s '" + socket() + "' " + command + " > /dev/null").c_str()) == 0;
    }
    void signal(int number) {
        std::ifstream state(dir_ + "/velkshared-server.state");
        std::string kind;
        pid_t pid = 0;
        while (state >> kind) {
            if (kind == "pid" && state >> pid && pid > 0) {
                kill(pid, number);
            }
            state.ignore(4096, '\n');
        }
    }
    // The Unix socket (every server has one; with --tcp, a port too).
    [[nodiscard]] std::string socket() const {
        std::ifstream state(dir_ + "/velkshared-server.state");
        std::string kind;
        std::string value;
        while (state >> kind >> value) {
            if (kind == "sockets") {
                return value + "/redis.sock";
            }
            state.ignore(4096, '\n');
        }
        return "";
    }
    [[nodiscard]] const std::string& url() const { return url_; }

private:
    std::string dir_;
    std::string url_;
};

using Clock = std::chrono::steady_clock;

}  // namespace

TEST(Sharing, HandlesOnOneStoreShareAndOtherStoresDoNot) {
    const std::string store = unique_store("share");
    ASSERT_EQ(velkshared_clear(nullptr, store.c_str()), 0);
    Client first = client_on(store);
    Client second = client_on(store);
    Client elsewhere = client_on(store + ":other");
    ASSERT_TRUE(first && second && elsewhere);
    ASSERT_EQ(put_one(first.get(), "ns", "k", "shared value"), VELK_OK);
    EXPECT_EQ(get_value(second.get(), "ns", "k"), "shared value");
    EXPECT_EQ(get_value(elsewhere.get(), "ns", "k"), std::nullopt);
    // The callback runs on copies with no lock held: it may use the handle.
    velk_get_item_t item{};
    item.key = "k";
    struct Seen {
        velk_client* client;
        std::string value;
        std::optional<std::string> inner;
    } seen{first.get(), {}, {}};
    EXPECT_EQ(velk_batch_get(
                  first.get(), "ns", &item, 1,
                  [](int32_t, const void* const* values, const uint64_t* lens, const int32_t*, void* data) {
                      auto* s = static_cast<Seen*>(data);
                      s->value.assign(static_cast<const char*>(values[0]), lens[0]);
                      s->inner = get_value(s->client, "ns", "k");
                      return 0;
                  },
                  &seen, nullptr),
              VELK_OK);
    EXPECT_EQ(seen.value, "shared value");
    EXPECT_EQ(seen.inner, "shared value");
    EXPECT_EQ(velkshared_clear(nullptr, store.c_str()), 0);
    int total = -1;
    EXPECT_EQ(velk_list_namespaces(second.get(), nullptr, 0, &total), 0);
    EXPECT_EQ(total, 0);
}

TEST(Sharing, BadPlacesAreRefusedAtCreate) {
    // The fixture's server again for the tests after this one.
    struct Restore {
        std::string url = std::getenv("VELKSHARED_URL") != nullptr ? std::getenv("VELKSHARED_URL") : "";
        ~Restore() { setenv("VELKSHARED_URL", url.c_str(), 1); }
    } restore;
    const int config = 0;
    for (const char* url : {"http://host", "redis://", "redis://host:0", "redis://host:99999", "unix://",
                            "unix:///tmp/x?db=a", "redis://pass@host"}) {
        setenv("VELKSHARED_URL", url, 1);
        errno = 0;
        EXPECT_EQ(velk_client_create(&config), nullptr) << url;
        EXPECT_EQ(errno, EINVAL) << url;
        EXPECT_EQ(velkshared_clear(url, "x"), -EINVAL) << url;
    }
    setenv("VELKSHARED_URL", "unix:///nowhere/velkshared.sock", 1);
    errno = 0;
    EXPECT_EQ(velk_client_create(&config), nullptr);
    EXPECT_EQ(errno, ENOTCONN);
    EXPECT_EQ(velkshared_clear(nullptr, "x"), -ENOTCONN);
}

// Handles configured in code: two stores on each of two servers in one
// process, made and used from several threads at once, without a variable
// set between creates; fields left unset fall back to the variables; a
// first node that is down leaves the next to serve.
TEST(Sharing, HandlesConfiguredInCode) {
    PrivateServer other("options");
    ASSERT_TRUE(other.start());
    const std::string servers[] = {std::getenv("VELKSHARED_URL"), other.url()};
    const std::string stores[] = {unique_store("options-a"), unique_store("options-b")};
    for (const std::string& server : servers) {
        for (const std::string& store : stores) {
            ASSERT_EQ(velkshared_clear(server.c_str(), store.c_str()), 0);
        }
    }
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const std::string& server = servers[t % 2];
            const std::string& store = stores[(t / 2) % 2];
            velkshared_options_t options = {};
            options.url = server.c_str();
            options.store = store.c_str();
            const Client client(velkshared_client_create(&options));
            const std::string mine = std::to_string(t % 4);
            failures += client && put_one(client.get(), "ns", "k", mine) == VELK_OK &&
                                get_value(client.get(), "ns", "k") == mine
                            ? 0
                            : 1;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // Unset fields: the variables (the fixture's server), then the defaults.
    setenv("VELKSHARED_STORE", stores[1].c_str(), 1);
    const Client from_variables(velkshared_client_create(nullptr));
    ASSERT_TRUE(from_variables) << velkshared_last_error();
    EXPECT_EQ(get_value(from_variables.get(), "ns", "k"), "2");
    velkshared_options_t options = {};
    options.url = servers[1].c_str();
    const Client on_other(velkshared_client_create(&options));
    ASSERT_TRUE(on_other) << velkshared_last_error();
    EXPECT_EQ(get_value(on_other.get(), "ns", "k"), "3");
    // Several nodes: the first is down, the second serves.
    const std::string seeds = "unix:///nowhere/first.sock," + servers[1];
    options.url = seeds.c_str();
    const Client second(velkshared_client_create(&options));
    ASSERT_TRUE(second) << velkshared_last_error();
    EXPECT_EQ(get_value(second.get(), "ns", "k"), "3");
    // Options this library cannot use.
    const struct {
        int64_t timeout_ms;
        int64_t replicas;
        uint64_t last_reserved;
        const char* says;
    } refused[] = {
        {-1, 0, 0, "time-out"},   {86400001, 0, 0, "time-out"}, {0, -1, 0, "replicas"},
        {0, 1001, 0, "replicas"}, {0, 0, 1, "reserved"},
    };
    for (const auto& bad : refused) {
        velkshared_options_t unusable = {};
        unusable.store = stores[0].c_str();
        unusable.timeout_ms = bad.timeout_ms;
        unusable.replicas = bad.replicas;
        unusable.reserved[2] = bad.last_reserved;
        errno = 0;
        EXPECT_EQ(velkshared_client_create(&unusable), nullptr) << bad.says;
        EXPECT_EQ(errno, EINVAL) << bad.says;
        EXPECT_NE(std::string(velkshared_last_error()).find(bad.says), std::string::npos)
            << velkshared_last_error();
    }
    // velkshared_clear refuses what it cannot use before it connects, and
    // says what, without the password.
    EXPECT_EQ(velkshared_clear("redis://:secret@localhost:99999", nullptr), -EINVAL);
    EXPECT_NE(std::string(velkshared_last_error()).find("the URL redis://***@localhost:99999"),
              std::string::npos)
        << velkshared_last_error();
    for (const char* variable : {"VELKSHARED_TIMEOUT_MS", "VELKSHARED_REPLICAS"}) {
        setenv(variable, "soon", 1);
        EXPECT_EQ(velkshared_clear(nullptr, stores[0].c_str()), -EINVAL);
        EXPECT_NE(std::string(velkshared_last_error()).find(variable), std::string::npos);
        unsetenv(variable);
    }
}

// Writers in several processes put one version into all their keys per
// batch; readers in others must never see two versions in one batch.
TEST(Processes, BatchesAreWholeForEveryProcess) {
    constexpr int kKeys = 24;
    constexpr int kWriters = 2;
    constexpr int kReaders = 2;
    constexpr int kRounds = 150;
    const std::string store = unique_store("batches");
    ASSERT_EQ(velkshared_clear(nullptr, store.c_str()), 0);
    std::vector<std::string> keys;
    for (int i = 0; i < kKeys; ++i) {
        keys.push_back("key-" + std::to_string(i));
    }
    std::vector<pid_t> children;
    for (int p = 0; p < kWriters + kReaders; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid != 0) {
            children.push_back(pid);
            continue;
        }
        // A child of its own: a handle of its own on the same store.
        Client client = client_on(store);
        int failures = client ? 0 : 1;
        for (int round = 0; round < kRounds && failures == 0; ++round) {
            if (p < kWriters) {
                // Versions differ in length too, so used bytes move.
                const std::string value = "w" + std::to_string(p) + "-" + std::string(1 + round % 7, 'x');
                std::vector<PutSpec> planned;
                for (const auto& k : keys) {
                    planned.emplace_back(k, value);
                }
                failures += put(client.get(), "ns", planned) != VELK_OK;
                continue;
            }
            std::vector<velk_get_item_t> items(kKeys);
            std::vector<std::string> buffers(kKeys, std::string(64, '\0'));
            std::vector<void*> pointers(kKeys);
            std::vector<uint64_t> sizes(kKeys, 64);
            std::vector<int32_t> statuses(kKeys);
            std::vector<uint64_t> lens(kKeys);
            for (int i = 0; i < kKeys; ++i) {
                items[i].key = keys[i].c_str();
                pointers[i] = buffers[i].data();
            }
            failures += velk_batch_get_into(client.get(), "ns", items.data(), kKeys, pointers.data(),
                                            sizes.data(), statuses.data(), lens.data(), nullptr) != VELK_OK;
            for (int i = 1; i < kKeys; ++i) {
                const bool same =
                    statuses[i] == statuses[0] && buffers[i].compare(0, lens[i], buffers[0], 0, lens[0]) == 0;
                failures += same ? 0 : 1;
            }
        }
        _exit(failures == 0 ? 0 : 1);
    }
    for (const pid_t pid : children) {
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a process saw a torn batch or failed";
    }
    // The running total of used bytes matches what is stored.
    Client client = client_on(store);
    std::vector<const char*> key_texts;
    for (const auto& k : keys) {
        key_texts.push_back(k.c_str());
    }
    std::vector<velk_query_result_t> results(kKeys);
    ASSERT_EQ(velk_batch_query(client.get(), "ns", key_texts.data(), kKeys, nullptr, results.data(), kKeys),
              kKeys);
    uint64_t stored = 0;
    for (const auto& result : results) {
        stored += result.value_len;
    }
    velk_query_result_free(results.data(), kKeys);
    velk_namespace_info_t info{};
    ASSERT_EQ(velk_get_namespace(client.get(), "ns", &info), VELK_OK);
    EXPECT_EQ(info.used_bytes, stored);
    EXPECT_EQ(velkshared_clear(nullptr, store.c_str()), 0);
}

// A listing keeps its order while no namespace is made or deleted, even as
// the server's own tables are rehashed under other calls.
TEST(Sharing, AListingKeepsItsOrder) {
    const std::string store = unique_store("order");
    ASSERT_EQ(velkshared_clear(nullptr, store.c_str()), 0);
    Client client = client_on(store);
    constexpr int kSpaces = 1025;
    for (int i = 0; i < kSpaces; ++i) {
        ASSERT_EQ(velk_create_namespace(client.get(), ("space-" + std::to_string(i * 7919 % 10007)).c_str(),
                                        nullptr),
                  VELK_OK);
    }
    const auto listing = [&](int capacity) {
        std::vector<velk_namespace_info_t> infos(static_cast<std::size_t>(capacity));
        int total = 0;
        const int n = velk_list_namespaces(client.get(), infos.data(), capacity, &total);
        EXPECT_EQ(total, kSpaces);
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) {
            names.emplace_back(infos[static_cast<std::size_t>(i)].name);
        }
        return names;
    };
    const std::vector<std::string> first = listing(kSpaces);
    ASSERT_EQ(first.size(), static_cast<std::size_t>(kSpaces));
    velk_namespace_info_t info{};
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(velk_get_namespace(client.get(), first[static_cast<std::size_t>(i)].c_str(), &info),
                  VELK_OK);
    }
    EXPECT_EQ(listing(kSpaces), first);
    EXPECT_EQ(listing(10), std::vector<std::string>(first.begin(), first.begin() + 10));
    EXPECT_EQ(velkshared_clear(nullptr, store.c_str()), 0);
}

// A store that 0.1.0 wrote ("LENGTH:" attributes for every entry, no field
// that keeps a hash a hash table) is read and written as it is.
TEST(Sharing, AStoreOfTheFirstLayoutIsReadAndWritten) {
    const std::string store = unique_store("layout");
    ASSERT_EQ(velkshared_clear(nullptr, store.c_str()), 0);
    Client client = client_on(store);
    ASSERT_EQ(
        put(client.get(), "ns", {PutSpec{"plain", "hello"}, PutSpec{"kept", "world!", {{"m", "1"}}, 3, 2}}),
        VELK_OK);
    // The entries as 0.1.0 left them.
    const auto hex = [](const std::string& text) {
        std::string out;
        for (const unsigned char c : text) {
            out += "0123456789abcdef"[c >> 4];
            out += "0123456789abcdef"[c & 15];
        }
        return out;
    };
    const std::string prefix = "velk:{" + hex(store) + "}:";
    const std::string url = std::getenv("VELKSHARED_URL");
    redisContext* server = redisConnectUnix(url.substr(std::string("unix://").size()).c_str());
    ASSERT_TRUE(server != nullptr && server->err == 0);
    const auto command = [&](const std::vector<std::string>& words) {
        freeReplyObject(ask_words(server, words));
    };
    command({"HSET", prefix + "a:" + hex("ns"), "plain", "5:"});
    command({"HDEL", prefix + "a:" + hex("ns"), std::string(1, '\0')});
    command({"HDEL", prefix + "v:" + hex("ns"), std::string(1, '\0')});
    redisFree(server);

    EXPECT_EQ(get_value(client.get(), "ns", "plain"), "hello");
    const char* keys[] = {"plain", "kept"};
    velk_query_result_t results[2];
    ASSERT_EQ(velk_batch_query(client.get(), "ns", keys, 2, nullptr, results, 2), 2);
    EXPECT_EQ(results[0].value_len, 5u);
    EXPECT_EQ(results[1].replica_count, 2);
    velk_query_result_free(results, 2);
    velk_namespace_info_t info{};
    ASSERT_EQ(velk_get_namespace(client.get(), "ns", &info), VELK_OK);
    EXPECT_EQ(info.used_bytes, 11u);
    int32_t status = 0;
    ASSERT_EQ(velk_batch_delete(client.get(), "ns", keys, 1, nullptr, &status, 1, nullptr), VELK_OK);
    EXPECT_EQ(status, VELK_OK);
    ASSERT_EQ(put_one(client.get(), "ns", "kept", "again"), VELK_OK);
    ASSERT_EQ(velk_get_namespace(client.get(), "ns", &info), VELK_OK);
    EXPECT_EQ(info.used_bytes, 5u);
    EXPECT_EQ(velkshared_clear(nullptr, store.c_str()), 0);
}

namespace {

// A process of 0.1.0 on a store of the fixture's server: its put, delete and
// query as that version sent them (store_0_1_0.hpp), through hiredis. Each
// call says whether the server did all it was asked, which 0.1.0 itself did
// not look at inside a transaction.
class OldProcess {
public:
    explicit OldProcess(const std::string& store)
        : prefix_("velk:{" + hex(store) + "}:"),
          server_(redisConnectUnix(std::string(std::getenv("VELKSHARED_URL")).substr(7).c_str())) {}
    ~OldProcess() { redisFree(server_); }
    OldProcess(const OldProcess&) = delete;
    OldProcess& operator=(const OldProcess&) = delete;

    bool put(const std::vector<std::pair<std::string, std::string>>& entries) {
        std::size_t total = 0;
        std::vector<std::string> script = {"EVAL", std::string(store_0_1_0::kPrelude) + store_0_1_0::kPut,
                                           "4"};
        std::vector<std::string> attributes = {"HSET", prefix_ + "a:" + hex("ns")};
        std::vector<std::string> values = {"HSET", prefix_ + "v:" + hex("ns")};
        add_keys(script);
        script.insert(script.end(), {"put", "ns", std::string(16, '\0') + "lru", ""});
        for (const auto& [key, value] : entries) {
            total += value.size();
            script.push_back(key);
            attributes.insert(attributes.end(), {key, std::to_string(value.size()) + ":"});
            values.insert(values.end(), {key, value});
        }
        script[script.size() - entries.size() - 1] = std::to_string(total);
        freeReplyObject(ask({"MULTI"}));
        for (const auto* command : {&script, &attributes, &values}) {
            freeReplyObject(ask(*command));
        }
        redisReply* answers = ask({"EXEC"});
        bool all = answers != nullptr && answers->type == REDIS_REPLY_ARRAY && answers->elements == 3;
        for (std::size_t i = 0; all && i < 3; ++i) {
            all = answers->element[i]->type != REDIS_REPLY_ERROR;
        }
        freeReplyObject(answers);
        return all;
    }
    // 1 or 0 per key, or nothing when the script failed.
    std::optional<std::vector<long long>> del(const std::vector<std::string>& keys) {
        std::vector<std::string> script = {"EVAL", std::string(store_0_1_0::kPrelude) + store_0_1_0::kDelete,
                                           "4"};
        add_keys(script);
        script.insert(script.end(), {"del", "ns"});
        script.insert(script.end(), keys.begin(), keys.end());
        redisReply* answer = ask(script);
        std::optional<std::vector<long long>> removed;
        if (answer != nullptr && answer->type == REDIS_REPLY_ARRAY) {
            removed.emplace();
            for (std::size_t i = 0; i < answer->elements; ++i) {
                removed->push_back(answer->element[i]->integer);
            }
        }
        freeReplyObject(answer);
        return removed;
    }
    // A value's length as 0.1.0's query read it; nothing for attributes it
    // refused.
    std::optional<long long> length(const std::string& key) {
        redisReply* answer = ask({"HGET", prefix_ + "a:" + hex("ns"), key});
        std::optional<long long> length;
        const std::string text = answer != nullptr && answer->type == REDIS_REPLY_STRING
                                     ? std::string(answer->str, answer->len)
                                     : "";
        if (text.find(':') != std::string::npos && text.find(':') > 0) {
            length = std::stoll(text.substr(0, text.find(':')));
        }
        freeReplyObject(answer);
        return length;
    }
    long long used() {
        redisReply* answer = ask({"HGET", prefix_ + "used", "ns"});
        const long long used =
            answer != nullptr && answer->type == REDIS_REPLY_STRING ? std::atoll(answer->str) : 0;
        freeReplyObject(answer);
        return used;
    }

private:
    static std::string hex(const std::string& text) {
        std::string out;
        for (const unsigned char c : text) {
            out += "0123456789abcdef"[c >> 4];
            out += "0123456789abcdef"[c & 15];
        }
        return out;
    }
    void add_keys(std::vector<std::string>& command) const {
        for (const char* name : {"ns", "used", "v:", "a:"}) {
            command.push_back(prefix_ + name + (name[1] == ':' ? hex("ns") : ""));
        }
    }
    redisReply* ask(const std::vector<std::string>& words) { return ask_words(server_, words); }

    std::string prefix_;
    redisContext* server_;
};

}  // namespace

// A process of 0.1.0 and one of this version share a store: each writes over
// and deletes what the other wrote, whichever begins, and both see the
// values, lengths and used bytes the in-memory store gives for the same
// calls (the sum of the lengths of what is stored).
TEST(Sharing, AProcessOfTheFirstVersionBesideThisOne) {
    for (const bool old_first : {true, false}) {
        const std::string store = unique_store(old_first ? "beside-old-first" : "beside-new-first");
        ASSERT_EQ(velkshared_clear(nullptr, store.c_str()), 0);
        OldProcess old(store);
        Client client = client_on(store);
        ASSERT_TRUE(client);
        const auto put_by = [&](bool by_old,
                                const std::vector<std::pair<std::string, std::string>>& entries) {
            if (by_old) {
                return old.put(entries);
            }
            std::vector<PutSpec> specs;
            for (const auto& [key, value] : entries) {
                specs.emplace_back(key, value);
            }
            return put(client.get(), "ns", specs) == VELK_OK;
        };
        const auto delete_by = [&](bool by_old, const std::vector<std::string>& keys) {
            if (by_old) {
                return old.del(keys);
            }
            std::vector<const char*> names;
            for (const std::string& key : keys) {
                names.push_back(key.c_str());
            }
            std::vector<int32_t> statuses(keys.size());
            std::optional<std::vector<long long>> removed;
            if (velk_batch_delete(client.get(), "ns", names.data(), static_cast<int32_t>(names.size()),
                                  nullptr, statuses.data(), static_cast<int32_t>(statuses.size()),
                                  nullptr) == VELK_OK) {
                removed.emplace();
                for (const int32_t status : statuses) {
                    removed->push_back(status == VELK_OK ? 1 : 0);
                }
            }
            return removed;
        };
        const auto used_is = [&](unsigned long long bytes, const char* after) {
            velk_namespace_info_t info{};
            EXPECT_EQ(velk_get_namespace(client.get(), "ns", &info), VELK_OK) << after;
            EXPECT_EQ(info.used_bytes, bytes) << after;
            EXPECT_EQ(old.used(), static_cast<long long>(bytes)) << after;
        };
        const bool first = old_first;
        const bool second = !old_first;
        SCOPED_TRACE(old_first ? "0.1.0 writes first" : "this version writes first");
        ASSERT_TRUE(put_by(first, {{"a", "hello"}, {"b", "world!"}}));
        used_is(11, "the first put");
        ASSERT_TRUE(put_by(second, {{"a", "hi"}, {"c", "abc"}}));
        used_is(11, "the other's put over one of its keys");
        EXPECT_EQ(old.length("a"), 2);
        EXPECT_EQ(old.length("b"), 6);
        EXPECT_EQ(get_value(client.get(), "ns", "a"), "hi");
        EXPECT_EQ(delete_by(first, {"a", "c"}), (std::vector<long long>{1, 1}));
        used_is(6, "a delete of the other's keys");
        EXPECT_EQ(delete_by(second, {"b", "missing"}), (std::vector<long long>{1, 0}));
        used_is(0, "a delete of the rest");
        ASSERT_TRUE(put_by(first, {{"b", "again"}}));
        used_is(5, "a put after the deletes");
        EXPECT_EQ(get_value(client.get(), "ns", "b"), "again");
        EXPECT_EQ(velkshared_clear(nullptr, store.c_str()), 0);
    }
}

// Of several processes creating one namespace at once, exactly one does.
TEST(Processes, ConcurrentCreatesOfOneNameYieldOneSuccess) {
    const std::string store = unique_store("race");
    ASSERT_EQ(velkshared_clear(nullptr, store.c_str()), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < 4; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Client client = client_on(store);
            const int rc = client ? velk_create_namespace(client.get(), "race", nullptr) : -1;
            _exit(rc == VELK_OK ? 0 : rc == VELK_ERR_NAMESPACE_EXISTS ? 1 : 2);
        }
        children.push_back(pid);
    }
    int created = 0;
    int refused = 0;
    for (const pid_t pid : children) {
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        created += WEXITSTATUS(status) == 0;
        refused += WEXITSTATUS(status) == 1;
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(refused, 3);
    EXPECT_EQ(velkshared_clear(nullptr, store.c_str()), 0);
}

// A child uses its parent's handle: it connects anew and leaves the
// parent's connection alone, and both see each other's values.
TEST(Processes, AHandleWorksAcrossFork) {
    const std::string store = unique_store("fork");
    ASSERT_EQ(velkshared_clear(nullptr, store.c_str()), 0);
    Client client = client_on(store);
    ASSERT_TRUE(client);
    ASSERT_EQ(put_one(client.get(), "ns", "from-parent", "p"), VELK_OK);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const bool ok = get_value(client.get(), "ns", "from-parent") == "p" &&
                        put_one(client.get(), "ns", "from-child", "c") == VELK_OK;
        _exit(ok ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(get_value(client.get(), "ns", "from-child"), "c");
    EXPECT_EQ(put_one(client.get(), "ns", "after", "a"), VELK_OK);
    EXPECT_EQ(velkshared_clear(nullptr, store.c_str()), 0);
}

// A child forked while another thread of the parent is inside a call on the
// handle (held up by a server that pauses its clients) finds the handle free
// and connects anew; the parent's call ends as it would have.
TEST(Processes, AHandleWorksInAChildForkedDuringACall) {
    PrivateServer server("fork-busy");
    ASSERT_TRUE(server.start());
    Client client = client_on("fork-busy", server.url().c_str());
    ASSERT_TRUE(client);
    ASSERT_EQ(put_one(client.get(), "ns", "k", "before"), VELK_OK);
    ASSERT_TRUE(server.cli("CLIENT PAUSE 1000 ALL"));
    std::atomic<int> parents_call{1};
    std::thread busy([&] { parents_call = put_one(client.get(), "ns", "k", "parent"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the put is out, the lock held
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const bool ok = put_one(client.get(), "ns", "child", "c") == VELK_OK &&
                        get_value(client.get(), "ns", "child") == "c";
        _exit(ok ? 0 : 1);
    }
    busy.join();
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(parents_call.load(), VELK_OK);
    EXPECT_EQ(get_value(client.get(), "ns", "k"), "parent");
    EXPECT_EQ(get_value(client.get(), "ns", "child"), "c");
}

// The server goes away, hangs and comes back: calls answer -107 or -110
// within the time-out, never hang or crash, and work again afterwards.
TEST(ServerFaults, StoppedHungAndRestarted) {
    PrivateServer server("faults-stop");
    ASSERT_TRUE(server.start());
    setenv("VELKSHARED_TIMEOUT_MS", "500", 1);
    Client client = client_on("faults", server.url().c_str());
    unsetenv("VELKSHARED_TIMEOUT_MS");
    ASSERT_TRUE(client);
    ASSERT_EQ(put_one(client.get(), "ns", "k", "v"), VELK_OK);
    const auto within_time_out = [&](int rc, Clock::time_point start) {
        EXPECT_TRUE(rc == -ENOTCONN || rc == -ETIMEDOUT) << rc;
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3000));
    };

    ASSERT_TRUE(server.stop());
    auto start = Clock::now();
    within_time_out(put_one(client.get(), "ns", "k", "v2"), start);
    velk_node_info_t nodes[2];
    EXPECT_EQ(velk_get_nodes(client.get(), nullptr, nodes, 2), 2);  // touches no server
    start = Clock::now();
    int32_t status = 99;
    const char* keys[] = {"k"};
    within_time_out(velk_batch_delete(client.get(), "ns", keys, 1, nullptr, &status, 1, nullptr), start);
    EXPECT_EQ(status, 99);  // a failed call writes nothing

    ASSERT_TRUE(server.start());
    EXPECT_EQ(put_one(client.get(), "ns", "k", "back"), VELK_OK);
    EXPECT_EQ(get_value(client.get(), "ns", "k"), "back");

    server.signal(SIGSTOP);  // hung: the request goes out, no answer comes
    start = Clock::now();
    const int rc = put_one(client.get(), "ns", "k", "hung");
    EXPECT_EQ(rc, -ETIMEDOUT);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3000));
    server.signal(SIGCONT);
    EXPECT_EQ(put_one(client.get(), "ns", "k", "again"), VELK_OK);
    EXPECT_EQ(get_value(client.get(), "ns", "k"), "again");
}

// Its script cache flushed, the server runs the scripts again; full, it
// refuses writes with -71 and its text, and the store stays as it was.
TEST(ServerFaults, FlushedScriptsAndAFullServer) {
    PrivateServer server("faults-full");
    ASSERT_TRUE(server.start("-- --maxmemory-policy noeviction"));
    Client client = client_on("full", server.url().c_str());
    ASSERT_TRUE(client);
    ASSERT_EQ(put_one(client.get(), "ns", "kept", "before"), VELK_OK);
    ASSERT_TRUE(server.cli("SCRIPT FLUSH"));
    EXPECT_EQ(get_value(client.get(), "ns", "kept"), "before");
    EXPECT_EQ(put_one(client.get(), "ns", "kept2", "after flush"), VELK_OK);

    ASSERT_TRUE(server.cli("CONFIG SET maxmemory 1"));
    EXPECT_EQ(put_one(client.get(), "ns", "refused", std::string(1000, 'x')), -EPROTO);
    EXPECT_NE(std::string(velkshared_last_error()).find("OOM"), std::string::npos) << velkshared_last_error();
    EXPECT_EQ(velk_create_namespace(client.get(), "more", nullptr), -EPROTO);
    // Reads still run, and nothing of the refused calls was written.
    EXPECT_EQ(get_value(client.get(), "ns", "kept"), "before");
    EXPECT_EQ(get_value(client.get(), "ns", "refused"), std::nullopt);
    velk_namespace_info_t info{};
    ASSERT_EQ(velk_get_namespace(client.get(), "ns", &info), VELK_OK);
    EXPECT_EQ(info.used_bytes, std::string("before").size() + std::string("after flush").size());
    ASSERT_TRUE(server.cli("CONFIG SET maxmemory 0"));
    EXPECT_EQ(put_one(client.get(), "ns", "refused", "now"), VELK_OK);
}

// A value larger than the server takes as one argument fails its item like
// one the store has no room for; the rest of the batch is stored.
// A value, key or metadata text larger than the server takes as one
// argument fails its item like one the store has no room for (the server
// would drop the connection over the whole request); the rest of the batch
// is stored, and reads of such a key find nothing, on a connection that
// stays.
TEST(ServerFaults, ItemsLargerThanTheServerTakesFailAlone) {
    PrivateServer server("faults-large");
    ASSERT_TRUE(server.start("-- --proto-max-bulk-len 1mb"));
    Client client = client_on("large", server.url().c_str());
    ASSERT_TRUE(client);
    std::vector<velk_put_result_t> results;
    const std::string large((1 << 20) + 1, 'L');
    ASSERT_EQ(put(client.get(), "ns",
                  {PutSpec{"a", "A"}, PutSpec{"big", large}, PutSpec{large, "long key"},
                   PutSpec{"meta", "M", {{"m", large}}}, PutSpec{"c", "C"}},
                  &results),
              VELK_OK)
        << velkshared_last_error();
    for (const int i : {1, 2, 3}) {
        EXPECT_EQ(results[i].status, VELK_ERR_NO_MEMORY) << i;
        EXPECT_TRUE(all_zero(results[i].location, sizeof results[i].location)) << i;
    }
    EXPECT_EQ(results[0].status, VELK_OK);
    EXPECT_EQ(results[4].status, VELK_OK);
    EXPECT_EQ(get_value(client.get(), "ns", "big"), std::nullopt);
    EXPECT_EQ(get_value(client.get(), "ns", "meta"), std::nullopt);
    EXPECT_EQ(get_value(client.get(), "ns", large.c_str()), std::nullopt);
    const char* keys[] = {large.c_str(), "c"};
    int32_t statuses[2] = {};
    EXPECT_EQ(velk_batch_delete(client.get(), "ns", keys, 2, nullptr, statuses, 2, nullptr), VELK_OK);
    EXPECT_EQ(statuses[0], VELK_ERR_NOT_FOUND);
    EXPECT_EQ(statuses[1], VELK_OK);
    EXPECT_EQ(get_value(client.get(), "ns", "a"), "A");
    // velkshared-ctl's put says so, as the library's put does.
    const std::string file = std::string(VELKSHARED_TEST_WORK) + "/large.bin";
    std::ofstream(file, std::ios::binary) << large;
    const auto [status, out] =
        ctl("put ns big --file '" + file + "' --store large --url '" + server.url() + "'");
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("no room for key \"big\" (1048577 bytes) in namespace \"ns\""), std::string::npos)
        << out;
}

// A batch whose values together pass 2 GiB (each under the server's limit)
// is stored whole, in one step.
TEST(ServerFaults, ABatchOverTwoGibibytesIsStored) {
    PrivateServer server("faults-huge");
    ASSERT_TRUE(server.start());
    // The server takes in some 100 MB a second of such a request.
    setenv("VELKSHARED_TIMEOUT_MS", "90000", 1);
    Client client = client_on("huge", server.url().c_str());
    unsetenv("VELKSHARED_TIMEOUT_MS");
    ASSERT_TRUE(client);
    const std::string value(450u << 20, 'h');  // every item points at these bytes
    std::vector<PutSpec> planned;
    for (int i = 0; i < 5; ++i) {
        planned.emplace_back("k" + std::to_string(i), "");
    }
    PutBatch batch(planned);
    const void* part = value.data();
    const size_t length = value.size();
    for (velk_put_item_t& item : batch.items) {
        item.value_parts = &part;
        item.value_part_lens = &length;
        item.value_part_count = 1;
    }
    std::vector<velk_put_result_t> results(5);
    ASSERT_EQ(velk_batch_put(client.get(), "ns", batch.items.data(), 5, results.data(), 5, nullptr), VELK_OK)
        << velkshared_last_error();
    for (const velk_put_result_t& result : results) {
        EXPECT_EQ(result.status, VELK_OK);
    }
    velk_namespace_info_t info{};
    ASSERT_EQ(velk_get_namespace(client.get(), "ns", &info), VELK_OK);
    EXPECT_EQ(info.used_bytes, 5 * static_cast<uint64_t>(value.size()));
    EXPECT_EQ(velkshared_clear(server.url().c_str(), "huge"), 0);
}

TEST(Ctl, ShowsClearsAndListsAStore) {
    const std::string store = unique_store("ctl");
    ASSERT_EQ(velkshared_clear(nullptr, store.c_str()), 0);
    Client client = client_on(store);
    const velk_namespace_options_t options{4096, "lfu", 0.25};
    ASSERT_EQ(velk_create_namespace(client.get(), "sessions", &options), VELK_OK);
    ASSERT_EQ(put(client.get(), "sessions",
                  {PutSpec{"user:1", "abc", {{"team", "blue"}}, 7, 3},
                   PutSpec{"user:2", std::string("\x01\n\"", 3)}}),
              VELK_OK);
    ASSERT_EQ(put_one(client.get(), "other", "k", "12345"), VELK_OK);

    const std::string where = "--store '" + store + "'";
    auto [status, out] = ctl("show " + where);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("2 namespaces"), std::string::npos) << out;
    EXPECT_NE(
        out.find(
            "namespace \"sessions\": 2 entries, 6 bytes used, capacity 4096, policy \"lfu\", parameter 0.25"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("namespace \"other\": 1 entry, 5 bytes used"), std::string::npos) << out;

    std::tie(status, out) = ctl("show " + where + " --keys sessions --values");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("\"user:1\": 3 bytes, tag 7, replicas 3, metadata \"team\"=\"blue\", value \"abc\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\"user:2\": 3 bytes, tag 0, replicas 1, value \"\\x01\\n\\\"\""), std::string::npos)
        << out;
    std::tie(status, out) = ctl("show " + where + " --keys sessions");
    EXPECT_EQ(out.find("value"), std::string::npos) << out;  // values only when asked for

    std::tie(status, out) = ctl("stores");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("store \"" + store + "\": 2 namespaces\n"), std::string::npos) << out;

    std::tie(status, out) = ctl("clear " + where);
    EXPECT_EQ(status, 0) << out;
    int total = -1;
    EXPECT_EQ(velk_list_namespaces(client.get(), nullptr, 0, &total), 0);
    EXPECT_EQ(total, 0);
    std::tie(status, out) = ctl("show " + where);
    EXPECT_NE(out.find("no namespaces (a mistyped --store is the usual cause"), std::string::npos) << out;
}

namespace {

// The member at `path` of velkshared-ctl's JSON, read back by a JSON parser
// (CMake's); nothing when the output is no JSON or has no such member.
std::optional<std::string> json_member(const std::string& json, const std::string& path) {
    const std::string in = std::string(VELKSHARED_TEST_WORK) + "/ctl.json";
    const std::string out = in + ".member";
    std::ofstream(in) << json;
    std::remove(out.c_str());
    const std::string command = std::string(VELKSHARED_TEST_CMAKE) + " -DIN='" + in + "' -DOUT='" + out +
                                "' '-DPATH=" + path + "' -P " + VELKSHARED_TEST_JSON_GET +
                                " > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        return std::nullopt;
    }
    std::ifstream member(out);
    return std::string(std::istreambuf_iterator<char>(member), {});
}

}  // namespace

// What velkshared-ctl shows of entries with every kind of byte, cut values,
// its JSON read back, and its answers to a missing entry or namespace.
TEST(Ctl, OutputTable) {
    const std::string store = unique_store("ctl-output");
    ASSERT_EQ(velkshared_clear(nullptr, store.c_str()), 0);
    Client client = client_on(store);
    const std::string text = "hello\nworld\t\"q\" \\ \xc3\xa9";
    const std::string bytes(
        "\x01"
        "a\x02z\xff\0",
        6);
    // Whole characters of 3 and 4 bytes (up to the last ones UTF-8 has) as
    // they are; the bytes of broken ones escaped.
    const std::string utf8 = "\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\xed\x9f\xbf\r\xe0\x80\x7f\xf0\x80";
    ASSERT_EQ(put(client.get(), "ns",
                  {PutSpec{"text", text, {{"by", "the \"writer\""}}, 4, 2}, PutSpec{"bytes", bytes},
                   PutSpec{"long", std::string(1000, 'L')}, PutSpec{"utf8", utf8, {{"a", "1"}, {"b", "2"}}}}),
              VELK_OK);
    ASSERT_EQ(put_one(client.get(), "one", "x", "1"), VELK_OK);
    // Parameters that JSON has no numbers for, and one it has.
    for (const auto& [name, param] : {std::pair{"p-inf", HUGE_VAL}, std::pair{"p-minus-inf", -HUGE_VAL},
                                      std::pair{"p-nan", std::nan("")}, std::pair{"p-tenth", 0.1}}) {
        const velk_namespace_options_t options{0, "lru", param};
        ASSERT_EQ(velk_create_namespace(client.get(), name, &options), VELK_OK) << name;
    }
    const std::string where = " --store '" + store + "'";
    const struct {
        std::string arguments;
        int status;
        std::string says;  // in the output
        std::string path;  // with --json: this member ...
        std::string is;    // ... holds this
    } cases[] = {
        {"get ns text", 0,
         "key \"text\": 20 bytes, tag 4, replicas 2, metadata \"by\"=\"the \\\"writer\\\"\", "
         "value \"hello\\nworld\\t\\\"q\\\" \\\\ \xc3\xa9\"",
         "", ""},
        {"get ns bytes", 0, "value \"\\001a\\x02z\\xff\\x00\"", "", ""},
        {"get ns utf8", 0,
         "metadata \"a\"=\"1\", \"b\"=\"2\", value \"\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\xed\x9f\xbf"
         "\\r\\xe0\\x80\\x7f\\xf0\\x80\"",
         "", ""},
        {"get ns utf8 --json", 0, "", "metadata;1;key", "b"},
        {"get ns long", 0, "\" (744 more bytes not shown)", "", ""},
        {"get ns long --max-bytes 10", 0, "value \"LLLLLLLLLL\" (990 more bytes not shown)", "", ""},
        {"get ns long --max-bytes 0", 0, std::string(1000, 'L') + "\"\n", "", ""},
        {"get ns long --max-bytes=999", 0, "\" (1 more byte not shown)", "", ""},
        {"get one x", 0, "key \"x\": 1 byte, tag 0", "", ""},
        {"show", 0, "namespace \"one\": 1 entry, 1 byte used", "", ""},
        {"show", 0, "namespace \"p-nan\": 0 entries, 0 bytes used, capacity 0, policy \"lru\", parameter nan",
         "", ""},
        {"get ns bytes --raw", 0, bytes, "", ""},
        {"get ns missing", 1, "no key \"missing\" in namespace \"ns\"", "", ""},
        {"get elsewhere k", 1, "no namespace \"elsewhere\"", "", ""},
        {"--json get ns text", 0, "", "value", text},
        {"get ns text --json", 0, "", "metadata;0;value", "the \"writer\""},
        {"get ns bytes --json", 0, "", "value_base64", "AWECev8A"},
        {"get ns long --json --max-bytes 1", 0, "", "value_bytes_left", "999"},
        {"show --keys ns --json", 0, "", "keys;2;key", "text"},
        // (CMake's texts end at a NUL byte: the value's last byte is not seen.)
        {"show --keys ns --values --json", 0, "", "keys;0;value", bytes.substr(0, 4) + "\xef\xbf\xbd"},
        {"show --json", 0, "", "namespaces;0;used_bytes", "1046"},
        {"--json show", 0, "", "namespaces;2;policy_param", "Infinity"},
        {"show --json", 0, "", "namespaces;3;policy_param", "-Infinity"},
        {"show --json", 0, "", "namespaces;4;policy_param", "NaN"},
        // (CMake's reader writes numbers back with 17 digits.)
        {"show --json", 0,
         "\"name\": \"p-tenth\", \"entries\": 0, \"used_bytes\": 0, \"capacity_bytes\": 0, "
         "\"eviction_policy\": \"lru\", \"policy_param\": 0.1}",
         "namespaces;5;name", "p-tenth"},
        {"--json stores", 0, "", "url", std::getenv("VELKSHARED_URL")},
        {"show --store nothing-here", 0, "no namespaces (a mistyped --store is the usual cause", "", ""},
        {"show --store nothing-here --json", 0, "", "namespaces", "[]"},
    };
    for (const auto& c : cases) {
        const bool json = c.arguments.find("--json") != std::string::npos;
        const std::string arguments = c.arguments + (c.arguments.find("--store") == std::string::npos &&
                                                             c.arguments.find("stores") == std::string::npos
                                                         ? where
                                                         : "");
        const auto [status, out] = ctl(arguments);
        EXPECT_EQ(status, c.status) << arguments << ": " << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << arguments << ": " << out;
        if (json) {
            EXPECT_EQ(json_member(out, c.path), c.is) << arguments << ": " << out;
        }
    }
    EXPECT_EQ(velkshared_clear(nullptr, store.c_str()), 0);
}

TEST(Ctl, BadUsageSaysWhichArgument) {
    const struct {
        const char* arguments;
        int status;
        const char* says;
    } cases[] = {
        {"--help", 0, "usage: velkshared-ctl [--url URL] [--store NAME] COMMAND"},
        {"get --help", 0, "  put    NS KEY --file F [--meta K=V]..."},
        {"", 2, "no command given"},
        {"frobnicate", 2, "unknown command 'frobnicate'"},
        {"show --keys", 2, "--keys needs a value"},
        {"show --values", 2, "--values goes with --keys NS"},
        {"show --valeus", 2, "'--valeus' is not an option of show"},
        {"--valeus show", 2, "'--valeus' is not an option of show"},
        {"show --json=yes", 2, "--json takes no value"},
        {"get ns -k", 2,
         "'-k' is not an option of get (a namespace, key or value that begins with \"-\" goes"},
        {"put ns k", 2, "put takes a namespace, a key and a value (put NS KEY VALUE)"},
        {"put ns k v --file f", 2, "put --file F takes a namespace and a key"},
        {"put ns k v --meta novalue", 2, "--meta needs KEY=VALUE, not 'novalue'"},
        {"put ns k v --json", 2, "--json is not an option of put"},
        {"del ns", 2, "del takes a namespace and one key or more"},
        {"--store", 2, "no command given"},
        {"show extra", 2, "'extra' is not an argument of show"},
        {"show --max-bytes many", 2, "--max-bytes needs a number of bytes, not 'many'"},
        {"stores --store x", 2, "--store is not an option of stores"},
        {"get ns", 2, "get takes a namespace and a key"},
        {"get ns k --raw --json", 2, "--raw and --json do not go together"},
        {"show --url http://nowhere", 2, "not a server URL: http://nowhere: the scheme is not supported"},
        {"show --url unix:///nowhere/velkshared.sock", 1, "cannot reach the server at unix:///nowhere"},
        {"clear --url unix:///nowhere/velkshared.sock", 1, "cannot clear store"},
        {"put ns k v --url unix:///nowhere/velkshared.sock", 1, "cannot reach the server at unix:///nowhere"},
        {"del ns k --url unix:///nowhere/velkshared.sock", 1, "cannot reach the server at unix:///nowhere"},
        {"show --keys no-such-namespace --store nothing-here", 1, "no namespace \"no-such-namespace\""},
    };
    for (const auto& c : cases) {
        const auto [status, out] = ctl(c.arguments);
        EXPECT_EQ(status, c.status) << c.arguments << ": " << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.arguments << ": " << out;
        if (c.status == 2) {
            EXPECT_NE(out.find("usage: velkshared-ctl [OPTIONS] show|get|put|del|clear|stores"),
                      std::string::npos)
                << out;
        }
    }
    setenv("VELKSHARED_TIMEOUT_MS", "never", 1);
    const auto [status, out] = ctl("show");
    unsetenv("VELKSHARED_TIMEOUT_MS");
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.find("VELKSHARED_TIMEOUT_MS is not a number"), std::string::npos) << out;
}

// put and del seed and prune a store from the shell: what they leave is
// what the library's own calls leave (read back through a handle), with
// options before or after the command, and "--" before names that begin
// with "-".
TEST(Ctl, SeedsAndPrunesAStore) {
    const std::string store = unique_store("ctl-seed");
    ASSERT_EQ(velkshared_clear(nullptr, store.c_str()), 0);
    const std::string file = std::string(VELKSHARED_TEST_WORK) + "/ctl-seed.bin";
    const std::string file_bytes("a\0b\xff", 4);
    std::ofstream(file, std::ios::binary) << file_bytes;
    const std::string ctl_path = VELKSHARED_TEST_CTL;
    const struct {
        std::string command_line;  // after the path of velkshared-ctl
        int status;
        std::string says;
    } steps[] = {
        {"--url '" + std::string(std::getenv("VELKSHARED_URL")) + "' --store '" + store +
             "' put ns k v --meta a=1 --meta b==2",
         0, "stored key \"k\" (1 byte) in namespace \"ns\" of store"},
        {"put --store='" + store + "' -- ns -k --dash", 0, "stored key \"-k\" (6 bytes)"},
        {"put ns file --file '" + file + "' --store '" + store + "'", 0, "stored key \"file\" (4 bytes)"},
        {"put ns empty '' --store '" + store + "'", 0, "stored key \"empty\" (0 bytes)"},
        {"put ns k x --file /nonexistent/f --store '" + store + "'", 2,
         "put --file F takes a namespace and a key"},
        {"put ns gone --file /nonexistent/f --store '" + store + "'", 1,
         "cannot read \"/nonexistent/f\": No such file"},
        {"--store '" + store + "' del ns empty -- -k missing", 1,
         "velkshared-ctl: no key \"missing\" in namespace \"ns\""},
        {"del ns empty --store '" + store + "'", 1, "deleted 0 keys from namespace \"ns\""},
        {"del nothing k --store '" + store + "'", 1, "no namespace \"nothing\""},
        {"get ns k --store '" + store + "'", 0, "metadata \"a\"=\"1\", \"b\"=\"=2\", value \"v\""},
    };
    for (const auto& step : steps) {
        const auto [status, out] = program_output(ctl_path + " " + step.command_line);
        EXPECT_EQ(status, step.status) << step.command_line << ": " << out;
        EXPECT_NE(out.find(step.says), std::string::npos) << step.command_line << ": " << out;
    }
    const auto [status, out] = program_output("printf 'from\\000stdin' | " + ctl_path +
                                              " put ns piped --file - " + "--store '" + store + "'");
    EXPECT_EQ(status, 0) << out;
    Client client = client_on(store);
    EXPECT_EQ(get_value(client.get(), "ns", "k"), "v");
    EXPECT_EQ(get_value(client.get(), "ns", "file"), file_bytes);
    EXPECT_EQ(get_value(client.get(), "ns", "piped"), std::string("from\0stdin", 10));
    EXPECT_EQ(get_value(client.get(), "ns", "-k"), std::nullopt);
    EXPECT_EQ(get_value(client.get(), "ns", "empty"), std::nullopt);
    velk_namespace_info_t info{};
    ASSERT_EQ(velk_get_namespace(client.get(), "ns", &info), VELK_OK);
    EXPECT_EQ(info.used_bytes, 1 + file_bytes.size() + 10);
    EXPECT_EQ(velkshared_clear(nullptr, store.c_str()), 0);
}

// A password and a database number in the URL are used; a wrong password
// is the server's refusal, reported at create.
TEST(ServerFaults, PasswordsAndDatabasesAreHonoured) {
    PrivateServer server("auth");
    ASSERT_TRUE(server.start("--tcp -- --requirepass s3cret"));
    // The URL velkshared-server gives carries the password.
    const std::string with_password = server.url();
    ASSERT_EQ(with_password.rfind("redis://:s3cret@", 0), 0U) << with_password;
    const std::string address = with_password.substr(with_password.find('@') + 1);
    Client in_two = client_on("auth", (with_password + "/2").c_str());
    ASSERT_TRUE(in_two) << velkshared_last_error();
    ASSERT_EQ(put_one(in_two.get(), "ns", "k", "in db 2"), VELK_OK);
    Client in_zero = client_on("auth", with_password.c_str());
    ASSERT_TRUE(in_zero);
    EXPECT_EQ(get_value(in_zero.get(), "ns", "k"), std::nullopt);
    EXPECT_EQ(get_value(in_two.get(), "ns", "k"), "in db 2");
    for (const std::string& refused : {"redis://:wrong@" + address, "redis://" + address}) {
        errno = 0;
        EXPECT_EQ(client_on("auth", refused.c_str()), nullptr) << refused;
        EXPECT_EQ(errno, EPROTO) << refused;
    }
    EXPECT_EQ(velkshared_clear((with_password + "/2").c_str(), "auth"), 0);
    EXPECT_EQ(get_value(in_two.get(), "ns", "k"), std::nullopt);
}

// A user of the server's access lists signs in as that user; neither the
// library's texts nor velkshared-ctl's output ever show a password.
TEST(ServerFaults, AnAccessListUserSignsInAndNoPasswordShows) {
    PrivateServer server("acl");
    ASSERT_TRUE(server.start("--tcp -- --user app on '>app-s3cret' '~*' '&*' '+@all' --user default off"));
    const std::string address = server.url().substr(std::string("redis://").size());
    const std::string as_app = "redis://app:app-s3cret@" + address;
    Client client = client_on("acl", as_app.c_str());
    ASSERT_TRUE(client) << velkshared_last_error();
    EXPECT_EQ(put_one(client.get(), "ns", "k", "v"), VELK_OK);
    for (const std::string& refused :
         {"redis://app:wrong-s3cret@" + address, "redis://:app-s3cret@" + address}) {
        errno = 0;
        EXPECT_EQ(client_on("acl", refused.c_str()), nullptr) << refused;
        EXPECT_EQ(errno, EPROTO) << refused;
        EXPECT_NE(std::string(velkshared_last_error()).find("refused to sign in"), std::string::npos);
        EXPECT_EQ(std::string(velkshared_last_error()).find("s3cret"), std::string::npos);
    }
    for (const std::string& arguments :
         {"show --store acl --url '" + as_app + "'", "stores --url '" + as_app + "'",
          "clear --store acl --url '" + as_app + "'", "show --url 'redis://app:wrong-s3cret@" + address + "'",
          std::string("show --url 'redis://app:s3cret@host:0'")}) {
        const auto [status, out] = ctl(arguments);
        EXPECT_EQ(out.find("s3cret"), std::string::npos) << arguments << ": " << out;
        EXPECT_NE(out.find("***"), std::string::npos) << arguments << ": " << out;
    }
}
