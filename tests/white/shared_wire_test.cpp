// SPDX-License-Identifier: MIT
// The shared store's wire, white-box: where a URL says the server is, and
// how an entry's attributes and a namespace's settings survive the server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shared/codec.hpp"
#include "shared/endpoint.hpp"
#include "shared/scripts.hpp"

using namespace velkshared;

TEST(SharedWire, UrlsSayWhereTheServerIs) {
    struct Case {
        const char* url;
        std::size_t seeds;
        bool unix_socket;
        const char* host_or_path;  // of the last seed
        int port;
        const char* user;
        const char* password;
        int db;
    } valid[] = {
        {"redis://127.0.0.1", 1, false, "127.0.0.1", 6379, "", "", 0},
        {"redis://cache.example:7000", 1, false, "cache.example", 7000, "", "", 0},
        {"redis://:s3cret@host:1/15", 1, false, "host", 1, "", "s3cret", 15},
        {"redis://:p@ss@host/2", 1, false, "host", 6379, "", "p@ss", 2},
        {"redis://app:pa:ss@host", 1, false, "host", 6379, "app", "pa:ss", 0},
        {"redis://[::1]:6380/", 1, false, "::1", 6380, "", "", 0},
        {"redis://[::1]", 1, false, "::1", 6379, "", "", 0},
        {"redis://u:p@h1:7000,h2:7001,[::1]:7002/0", 3, false, "::1", 7002, "u", "p", 0},
        {"unix:///run/redis.sock", 1, true, "/run/redis.sock", 6379, "", "", 0},
        {"unix:///run/redis.sock?db=3", 1, true, "/run/redis.sock", 6379, "", "", 3},
        {"unix://:pw@/run/redis.sock", 1, true, "/run/redis.sock", 6379, "", "pw", 0},
        {"unix:///a.sock,unix:///b.sock?db=1", 2, true, "/b.sock", 6379, "", "", 1},
        // %HH in a user, password or path; a "%" without two hex digits is itself.
        {"redis://:p%40ss%2Cw%25rd@host", 1, false, "host", 6379, "", "p@ss,w%rd", 0},
        {"redis://a%3Ab:c%3a@host", 1, false, "host", 6379, "a:b", "c:", 0},
        {"redis://:100%@host", 1, false, "host", 6379, "", "100%", 0},
        {"redis://:%4g%z@host", 1, false, "host", 6379, "", "%4g%z", 0},
        {"unix://:%2F@/run/a%3Fb%40c%25.sock?db=2", 1, true, "/run/a?b@c%.sock", 6379, "", "/", 2},
        // A unix:// list is split only where a comma is followed by a URL.
        {"unix://:a,b@/run/x,y.sock", 1, true, "/run/x,y.sock", 6379, "", "a,b", 0},
        {"unix:///a.sock,/b.sock", 1, true, "/a.sock,/b.sock", 6379, "", "", 0},
        {"unix://:x%2Cunix%3A%2F%2Fy@/s.sock", 1, true, "/s.sock", 6379, "", "x,unix://y", 0},
        {"unix://:p,q@/a%2C.sock,unix://:p,q@/b,.sock", 2, true, "/b,.sock", 6379, "", "p,q", 0},
    };
    for (const Case& c : valid) {
        const auto seeds = parse_url(c.url);
        ASSERT_TRUE(seeds) << c.url;
        ASSERT_EQ(seeds->size(), c.seeds) << c.url;
        const Endpoint& endpoint = seeds->back();
        EXPECT_EQ(endpoint.unix_socket, c.unix_socket) << c.url;
        EXPECT_EQ(c.unix_socket ? endpoint.path : endpoint.host, c.host_or_path) << c.url;
        EXPECT_EQ(endpoint.port, c.port) << c.url;
        EXPECT_EQ(endpoint.user, c.user) << c.url;
        EXPECT_EQ(endpoint.password, c.password) << c.url;
        EXPECT_EQ(endpoint.db, c.db) << c.url;
    }
    // Each refusal says which part is wrong.
    const std::string too_long = "unix:///" + std::string(107, 's');
    struct Refused {
        std::string url;
        const char* says;
    } refused[] = {
        {"", "not a URL"},
        {"redis:/host", "not a URL"},
        {"http://host", "scheme"},
        {"redis://", "no host"},
        {"redis://:pw@", "no host"},
        {"redis://host:", "port"},
        {"redis://host:x", "port"},
        {"redis://host:0", "port"},
        {"redis://host:65536", "port"},
        {"redis://host/x", "database"},
        {"redis://host/-1", "database"},
        {"redis://user@host", "\":\""},
        {"redis://user:@host", "password"},
        {"redis://[::1", "\"]\""},
        {"redis://[::1]x", "IPv6"},
        {"redis://[::1]:0", "port"},
        {"redis://[::1]:", "port"},
        {"redis://h1,,h2", "no host"},
        {"unix://", "absolute"},
        {"unix://relative", "absolute"},
        {"unix:///", "absolute"},
        {"unix:///s?db=", "db=N"},
        {"unix:///s?database=1", "db=N"},
        {"unix:///s?db=1x", "db=N"},
        {"unix:///a.sock,redis://b", "unix:// URL"},
        {"unix:///a%00b.sock", "NUL"},
        {"unix://%2F", "absolute"},
        {"unix://user@/a.sock", "\":\""},
        {too_long, "longer than a socket address"},
    };
    for (const Refused& r : refused) {
        std::string why;
        EXPECT_FALSE(parse_url(r.url, &why)) << r.url;
        EXPECT_NE(why.find(r.says), std::string::npos) << r.url << ": " << why;
    }
    EXPECT_TRUE(parse_url(too_long.substr(0, too_long.size() - 1)));  // 106 bytes and the NUL fit
    // The limit is the decoded path's.
    std::string escaped = "unix:///";
    for (int i = 0; i < 106; ++i) {
        escaped += "%61";
    }
    EXPECT_TRUE(parse_url(escaped));
    EXPECT_FALSE(parse_url(escaped + "a"));
}

// (Every shape of URL, and what is shown of it, is in the edge tests'
// table, through the library and velkshared-ctl.)
TEST(SharedWire, NodesAreDescribedWithoutCredentials) {
    const Endpoint endpoint = parse_url("redis://app:s3cret@[::1]:7000")->front();
    EXPECT_EQ(describe(endpoint), "redis://[::1]:7000");
    // What a server echoes of a secret, whole or cut short, is hidden.
    EXPECT_EQ(without_secret("args beginning with: 's3cret-and-more' 's3c'", "s3cret-and-more"),
              "args beginning with: '***' 's3c'");
    EXPECT_EQ(without_secret("cut: 's3cre", "s3cret"), "cut: '***");
    EXPECT_EQ(without_secret("'ab' 'xab'", "ab"), "'***' 'x***'");
    EXPECT_EQ(without_secret("nothing", ""), "nothing");
}

TEST(SharedWire, TheEnvironmentGivesDefaultsAndRefusesABadTimeOut) {
    unsetenv("VELKSHARED_URL");
    unsetenv("VELKSHARED_STORE");
    unsetenv("VELKSHARED_TIMEOUT_MS");
    auto settings = settings_from_environment(nullptr, nullptr);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->url, "redis://127.0.0.1:6379");
    EXPECT_EQ(settings->store, "default");
    EXPECT_EQ(settings->timeout.count(), 5000);
    setenv("VELKSHARED_URL", "unix:///x", 1);
    setenv("VELKSHARED_STORE", "s", 1);
    setenv("VELKSHARED_TIMEOUT_MS", "250", 1);
    settings = settings_from_environment(nullptr, nullptr);
    EXPECT_EQ(settings->url, "unix:///x");
    EXPECT_EQ(settings->store, "s");
    EXPECT_EQ(settings->timeout.count(), 250);
    settings =
        settings_from_environment("redis://given", "given", std::chrono::milliseconds(7));  // arguments win
    EXPECT_EQ(settings->url, "redis://given");
    EXPECT_EQ(settings->store, "given");
    EXPECT_EQ(settings->timeout.count(), 7);
    for (const char* bad : {"0", "-5", "ten", "99999999999"}) {
        setenv("VELKSHARED_TIMEOUT_MS", bad, 1);
        EXPECT_FALSE(settings_from_environment(nullptr, nullptr)) << bad;
    }
    unsetenv("VELKSHARED_URL");
    unsetenv("VELKSHARED_STORE");
    unsetenv("VELKSHARED_TIMEOUT_MS");
    // The hash tag holds any name, braces included; the empty name too.
    EXPECT_EQ(key_prefix("a{b}"), "velk:{617b627d}:");
    EXPECT_EQ(key_prefix(""), "velk:{-}:");
    // Scripts run by the name the server gives them.
    EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1_hex(std::string(1000, 'a')), "291e9a6c66994949b57ba5e650361e98fc36b1ba");
}

namespace {

std::size_t full_size(const velk::PutRecord& record) {
    std::string bytes;
    encode_attributes(record, 1234, bytes);
    return bytes.size();
}

}  // namespace

TEST(SharedWire, AttributesAndSettingsSurviveTheRoundTrip) {
    const velk_meta_pair_t pairs[] = {{"k", "v"}, {nullptr, "dropped"}, {"", ""}, {"k", "v2"}};
    velk::PutRecord record{"key", {}, velk::MetaSource{pairs, 4}, 7, 3, true, 0};
    std::string bytes;
    encode_attributes(record, 1234, bytes);
    Attributes decoded;
    ASSERT_TRUE(decode_attributes(bytes, decoded));
    EXPECT_EQ(decoded.length, 1234u);
    EXPECT_EQ(decoded.tag, 7u);
    EXPECT_EQ(decoded.replica_count, 3);
    ASSERT_EQ(decoded.metadata.size(), 3u);
    EXPECT_EQ(decoded.metadata[2].value, "v2");
    // The common entry carries only its length and the ":" that 0.1.0's
    // scripts look for.
    velk::PutRecord plain{"key", {}, {}, 0, 1, true, 0};
    bytes.clear();
    encode_attributes(plain, 0, bytes);
    EXPECT_EQ(bytes, "0:");
    EXPECT_EQ(attributes_size(plain, 0), bytes.size());
    EXPECT_EQ(attributes_size(record, 1234), full_size(record));
    ASSERT_TRUE(decode_attributes(bytes, decoded));
    EXPECT_EQ(decoded.replica_count, 1);
    // As one build wrote the common entry.
    ASSERT_TRUE(decode_attributes("42", decoded));
    EXPECT_EQ(decoded.length, 42u);
    EXPECT_EQ(decoded.tag, 0u);
    // Bytes that are no attributes are refused, not read past their end.
    std::string full;
    encode_attributes(record, 5, full);
    for (const std::string& bad :
         {std::string(""), std::string(":"), std::string("x:"), std::string("5x"), std::string("5:\x01"),
          full.substr(0, full.size() - 1), full + "extra", std::string("5:") + std::string(12, '\xff')}) {
        EXPECT_FALSE(decode_attributes(bad, decoded)) << bad.size();
    }
    Settings settings;
    const std::string encoded = encode_settings(-4, 0.25, "lfu");  // the policy is a view into it
    ASSERT_TRUE(decode_settings(encoded, settings));
    EXPECT_EQ(settings.capacity, -4);
    EXPECT_EQ(settings.param, 0.25);
    EXPECT_EQ(settings.policy, "lfu");
    EXPECT_FALSE(decode_settings("short", settings));
}
