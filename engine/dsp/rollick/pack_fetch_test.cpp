#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/dsp/rollick/http_get.h"
#include "engine/dsp/rollick/kits_folder.h"
#include "engine/dsp/rollick/loader_fixture.h"
#include "engine/dsp/rollick/pack_catalogue.h"
#include "engine/dsp/rollick/pack_install.h"
#include "engine/dsp/rollick/pack_server_fixture.h"
#include "engine/dsp/rollick/scoped_env.h"
#include "engine/dsp/rollick/sha256.h"
#include "engine/dsp/rollick/test_folder.h"
#include "engine/testing/eventually.h"
#include "engine/testing/realtime_counter.h"
#if !defined(_WIN32)
#include "engine/testing/failing_allocations.h"
#include "engine/testing/forked_child.h"
#include "engine/testing/python_script.h"
#endif

namespace korvane::rollick {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TestFolder;
using Bytes = std::vector<std::uint8_t>;

// A missing file leaves the stream failed and the range empty, so it reads as no bytes.
Bytes file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string text_of(const fs::path& path) {
    const Bytes b = file_bytes(path);
    return {b.begin(), b.end()};
}

// Every file and folder under the folder, relative, sorted.
std::vector<std::string> tree(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // Constructing with an error code yields the end iterator on failure, so a missing folder
    // gives an empty list; a "/" suffix marks folders, so "rootkit/" and "rootkit/kit.json" are
    // separate entries.
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it) {
        names.push_back(it->path().lexically_relative(folder).generic_string() + (it->is_directory() ? "/" : ""));
    }
    // Sorting makes comparisons independent of the order in which the file system lists entries.
    std::sort(names.begin(), names.end());
    return names;
}

// Suite-level state, made once in SetUpTestSuite and shared by every test of this class and of
// Installs.
class Packs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Heap-allocated so the folder and server outlive each test; TearDownTestSuite deletes
        // both.
        folder_ = new TestFolder;
#if defined(_WIN32)
        packs_ = testing::PackServer::served_folder();
        certs_ = testing::PackServer::certificates();
#else
        packs_ = *folder_ / "packs";
        certs_ = *folder_ / "certs";
        // Builds the served packs under packs_ before the server below starts serving that folder.
        const auto made = korvane::testing::run_python("testdata/make_packs.py '" + packs_.string() + "'");
        (void)made;
#endif
        // A fixed seed gives the same 300000 bytes each run: more than the 100000-byte limit in
        // BodiesPastTheLimitAreStopped, and more than one 65536-byte step of progress.
        std::mt19937 random(7);
        Bytes big(300000);
        for (auto& b : big) b = static_cast<std::uint8_t>(random());
        std::ofstream(packs_ / "big.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(big.data()), static_cast<std::streamsize>(big.size()));
        // A zero-byte file, for checking that an empty HTTPS body makes no progress calls.
        std::ofstream(packs_ / "empty.bin", std::ios::binary);
        std::ifstream digests(packs_ / "digests.txt");
        // Each record is name, size, digest; the loop ends when no name can be read, and each
        // record becomes archives_[name] = {size, digest}.
        for (std::string name, sha; digests >> name;) {
            std::uint64_t size = 0;
            digests >> size >> sha;
            archives_[name] = {size, sha};
        }
#if defined(_WIN32)
        server_ = new testing::PackServer;
#else
        server_ = new testing::PackServer("testdata/pack_server.py", packs_, certs_);
#endif
    }
    static void TearDownTestSuite() {
        delete server_;
        delete folder_;
    }
    void SetUp() override {
        // Asserting here stops every test at once when the server is down, rather than letting
        // each fail on a download.
        ASSERT_TRUE(server_->running()) << "the local pack server did not start";
        limits_.ca_file = ca_file();
        // Every install now uses limits_ with the test CA; the false flag lets install threads
        // start, as the cases that pass true show.
        set_pack_install_test_hooks({limits_, false, {}});
    }
    // Reset so that limits or held installs never carry into another test.
    void TearDown() override { set_pack_install_test_hooks({}); }

    static fs::path packs() { return packs_; }
    static std::string ca_file() { return (certs_ / "ca.pem").string(); }
    static const testing::PackServer& server() { return *server_; }

    static inline TestFolder* folder_ = nullptr;
    static inline testing::PackServer* server_ = nullptr;
    static inline fs::path packs_;
    static inline fs::path certs_;
    static inline std::map<std::string, std::pair<std::uint64_t, std::string>> archives_;
    HttpLimits limits_;
};

// Records each (received, total) pair in call order; the callback captures `this`, so a Progress
// must outlive the download it watches.
struct Progress {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    DownloadProgress callback() {
        return [this](std::uint64_t received, std::uint64_t total) { calls.emplace_back(received, total); };
    }
};

// Fixed inputs include the empty text and one million 'a' bytes; on failure only the input's size
// is printed, as the longest text is too long to show.
TEST(Sha256, MatchesPublishedVectors) {
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        const Bytes bytes(c.text.begin(), c.text.end());
        EXPECT_EQ(sha256_of(bytes), c.digest) << c.text.size();
    }
}

TEST_F(Packs, Sha256AgreesWithPythonHashlib) {
    // Guards against an empty map, which would let the loop below pass without checking anything.
    ASSERT_FALSE(archives_.empty());
    for (const auto& [name, expected] : archives_)
        EXPECT_EQ(sha256_of(file_bytes(packs() / (name + ".zip"))), expected.second) << name;
}

TEST(HttpGet, OnlyThreeSchemesAreUrls) {
    // Scheme matching is case-sensitive and needs "//", so upper-case and mixed-case schemes fail
    // as well as "https:/x", and the error repeats the input exactly, even when it is empty.
    for (const char* url : {"HTTPS://example.org/x", "ftp://example.org/x", "file:/", "", "https:/x", "Http://x"}) {
        const auto got = http_get_bytes(url, {});
        ASSERT_FALSE(got.ok()) << url;
        EXPECT_EQ(got.error(), std::string("not a URL: ") + url);
    }
}

TEST(HttpGet, FileUrlsReadThePathAsItIs) {
    TestFolder folder;
    folder.write("index.json", "[1]");
    folder.write("empty", "");
    Progress p;
    const auto got = http_get_bytes("file://" + (folder / "index.json").string(), p.callback());
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), (Bytes{'[', '1', ']'}));
    // A file URL reports progress once, with received equal to total, so "[1]" gives {3, 3}.
    EXPECT_EQ(p.calls, (decltype(p.calls){{3, 3}}));
    Progress empty;
    ASSERT_TRUE(http_get_bytes("file://" + (folder / "empty").string(), empty.callback()).ok());
    // An empty file still makes one call, {0, 0}, while an empty HTTPS body makes none.
    EXPECT_EQ(empty.calls, (decltype(empty.calls){{0, 0}}));
    const std::string missing = (folder / "none").string();
    const auto refused = http_get_bytes("file://" + missing, {});
    ASSERT_FALSE(refused.ok());
    // The text after the path is the system's own message for a missing file.
    EXPECT_EQ(refused.error(), "cannot read " + missing + ": No such file or directory");
    const auto percent = http_get_bytes("file://" + (folder / "index%2Ejson").string(), {});
    // "%2E" stays three literal characters, so the path names a file that does not exist.
    EXPECT_FALSE(percent.ok());  // no percent-decoding
}

TEST(HttpGet, ContentLengthIsReadStrictly) {
    const struct {
        const char* value;
        std::uint64_t length;
    } cases[] = {
        {"42", 42},
        {"+42", 42},
        {"0", 0},
        {"-5", 0},
        {"5x", 0},
        {"+", 0},
        {"", 0},
        {"4 2", 0},
        {"++4", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", 0},
        {"99999999999999999999", 0},
        {"4\xC2\xB2", 0},
        {"007", 7},
    };
    // Every rejected value returns 0, the same as a literal "0": one leading '+' and leading zeros
    // are accepted, 2^64-1 fits, 2^64 overflows to 0, and a superscript digit counts as no digit.
    for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.value), c.length) << '"' << c.value << '"';
}

TEST_F(Packs, HttpsBodiesArriveWithGrowingProgress) {
    const Bytes want = file_bytes(packs() / "big.bin");
    // With a Content-Length, without one, and through ten redirects.
    for (const std::string path : {"big.bin", "nolength/big.bin", "redirect/10/big.bin"}) {
        Progress p;
        const auto got = http_get_bytes(server().trusted() + path, p.callback(), limits_);
        ASSERT_TRUE(got.ok()) << path << ": " << got.error();
        EXPECT_EQ(got.value(), want) << path;
        ASSERT_GE(p.calls.size(), 2u) << path;
        // Received bytes strictly increase; the first call comes within 65536 bytes and the last
        // equals the whole body.
        for (std::size_t i = 1; i < p.calls.size(); ++i) EXPECT_GT(p.calls[i].first, p.calls[i - 1].first);
        EXPECT_LE(p.calls.front().first, 65536u);
        EXPECT_EQ(p.calls.back().first, want.size());
        // Without a Content-Length, total is 0 in every call.
        const std::uint64_t total = path.starts_with("nolength") ? 0 : want.size();
        for (const auto& call : p.calls) EXPECT_EQ(call.second, total) << path;
    }
    Progress none;
    const auto empty = http_get_bytes(server().trusted() + "empty.bin", none.callback(), limits_);
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_TRUE(empty.value().empty());
    EXPECT_TRUE(none.calls.empty());
    // Plain HTTP may redirect to HTTPS.
    const auto upgraded = http_get_bytes(server().plain() + "big.bin", {}, limits_);
    ASSERT_TRUE(upgraded.ok()) << upgraded.error();
}

// Failures before a body arrives: an untrusted certificate, a wrong host, 404, 500, a redirect to
// plain HTTP, eleven redirects (one more than the ten that worked above), a stalled server and a
// closed port; then a body cut short and a declared length longer than the body.
TEST_F(Packs, RefusedPeersAndResponsesFailTheDownload) {
    HttpLimits quick = limits_;
    quick.connect_timeout_ms = 700;
    quick.body_timeout_ms = 2000;
    const struct {
        std::string url;
        const char* prefix;  // the message up to the client's own error text
    } cases[] = {
        {server().untrusted() + "index.json", "download failed ("},
        {server().other_host() + "index.json", "download failed ("},
        {server().trusted() + "missing.zip", "download failed ("},
        {server().trusted() + "status/500", "download failed ("},
        {server().trusted() + "redirect-http/index.json", "download failed ("},
        {server().trusted() + "redirect/11/index.json", "download failed ("},
        {server().stalled() + "index.json", "download failed ("},
        {"https://127.0.0.1:1/index.json", "download failed ("},
        {server().trusted() + "truncate/big.bin", "download interrupted: "},
        {server().trusted() + "length/99999999999/big.bin", "download interrupted: "},
    };
    for (const auto& c : cases) {
        // A stalled server holds the call only as long as the time-outs allow; a body cut short
        // needs its connection made first, which a busy machine may take longer than them for.
        Progress p;
        // Only the two "interrupted" cases get the full time-outs.
        const bool connects = std::string_view(c.prefix).starts_with("download interrupted");
        const auto got = http_get_bytes(c.url, p.callback(), connects ? limits_ : quick);
        ASSERT_FALSE(got.ok()) << c.url;
        // Index 9 is the letter after "download ", 'f' in "download failed (" and 'i' in "download
        // interrupted: ", so only failed downloads must name the URL followed by "): ".
        const std::string want = std::string(c.prefix) + (c.prefix[9] == 'f' ? c.url + "): " : "");
        EXPECT_TRUE(got.error().starts_with(want)) << got.error();
        // Some text must follow the prefix: the client's own reason.
        EXPECT_GT(got.error().size(), want.size()) << got.error();
    }
}

TEST_F(Packs, BodiesPastTheLimitAreStopped) {
    HttpLimits small = limits_;
    small.max_body_bytes = 100000;
    BodyOverrun overrun;
    const auto got = http_get_bytes(server().trusted() + "big.bin", {}, small, &overrun);
    ASSERT_FALSE(got.ok());
    // The limit appears in the message as the number set, here 100000.
    EXPECT_EQ(got.error(), "download interrupted: the body is larger than 100000 bytes");
    EXPECT_TRUE(overrun.happened);
    EXPECT_GT(overrun.received, 100000u);
    // The download stops within one further 65536-byte step past the limit.
    EXPECT_LE(overrun.received, 100000u + 65536u);
    small.max_body_bytes = 300000;
    // A limit equal to the body's size, 300000, lets it through.
    EXPECT_TRUE(http_get_bytes(server().trusted() + "big.bin", {}, small).ok());
}

// Memory that runs out is no failed download: it throws, and the same download asked again works.
TEST_F(Packs, ABodyMemoryCannotHoldThrowsAndIsNoFailedDownload) {
    {
        // While `limit` lives, large allocations fail, so the growing body buffer throws bad_alloc
        // out of http_get_bytes instead of becoming an error Result.
        korvane::testing::LargeAllocationsFail limit(64 * 1024, true);
        EXPECT_THROW((void)http_get_bytes(server().trusted() + "big.bin", {}, limits_), std::bad_alloc);
    }
    // With the limit gone, the same download works, so the failed attempt left nothing behind.
    EXPECT_TRUE(http_get_bytes(server().trusted() + "big.bin", {}, limits_).ok());
}

#if !defined(_WIN32)
// Memory that runs out anywhere in a process's first download over HTTPS,
// OpenSSL's first use of its algorithms and random generators included, ends
// nothing and leaves the next download to work once memory is back: OpenSSL
// keeps for good what failed in a library context, and its set-up for the
// process, left half done, crashes whoever comes next.
TEST_F(Packs, MemoryThatRunsOutAnywhereInAFirstDownloadLeavesTheNextToWork) {
    const std::string url = server().trusted() + "index.json";
    const Bytes served = file_bytes(packs() / "index.json");
    // Failures start at allocation k; a bad_alloc from the first download is swallowed, and a
    // second download with memory back must return the served bytes.
    const auto download_with_failures_from = [&](std::int64_t k) {
        korvane::testing::fail_allocations_from(k);
        try {
            (void)http_get_bytes(url, {}, limits_);
        } catch (const std::bad_alloc&) {
        }
        const std::int64_t asked = korvane::testing::allow_allocations();
        const auto then = http_get_bytes(url, {}, limits_);
        if (!then.ok()) return "then " + then.error();
        if (then.value() != served) return std::string("then other bytes");
        // At k == 0 the count allow_allocations reports is returned in place of the empty text;
        // for any other k, success is the empty text, and the whole run must come back empty.
        return k == 0 ? std::to_string(asked) : std::string();
    };
    EXPECT_EQ(korvane::testing::run_at_spread_points(download_with_failures_from, 40), "");
}

TEST_F(Packs, PeersAreVerifiedAgainstOpenSslsDefaultPaths) {
    HttpLimits system = limits_;
    // With no CA file of its own, verification falls back to OpenSSL's default paths, which
    // SSL_CERT_FILE and SSL_CERT_DIR steer.
    system.ca_file.clear();
    const std::string url = server().trusted() + "index.json";
    {
        // Point the default store somewhere empty: the test CA is in no system store.
        TestFolder empty;
        const ScopedEnv file("SSL_CERT_FILE", (empty / "none.pem").string());
        const ScopedEnv dir("SSL_CERT_DIR", empty.path().string());
        const auto got = http_get_bytes(url, {}, system);
        ASSERT_FALSE(got.ok());
        EXPECT_TRUE(got.error().starts_with("download failed (" + url + "): ")) << got.error();
    }
    {
        // Only the file is set here; SSL_CERT_DIR keeps whatever value the environment already
        // had.
        const ScopedEnv file("SSL_CERT_FILE", ca_file());
        const auto got = http_get_bytes(url, {}, system);
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(got.value(), file_bytes(packs() / "index.json"));
    }
}

// Downloads go through the proxy the environment names, as libcurl reads it (http_proxy for
// http://, https_proxy for https:// through a tunnel, no_proxy for the hosts that bypass it), and
// the peer at the end of a tunnel is verified as any other.
TEST_F(Packs, DownloadsTakeTheProxyTheEnvironmentNames) {
    const TestFolder work;
    const fs::path log = work / "proxy.log";
    const testing::ScriptServer proxy("testdata/http_proxy.py", {log.string()}, 1);
    ASSERT_FALSE(proxy.ports().empty()) << "the local proxy did not start";
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.ports()[0]);
    const std::string trusted = server().trusted();
    const std::string authority = trusted.substr(std::string("https://").size(), trusted.size() - 9);
    const struct {
        const char* variable;
        std::string url;
        bool bypassed;
        std::string line;  // what the proxy takes; empty when the download must fail
    } cases[] = {
        {"http_proxy", server().plain() + "index.json", false, "GET " + server().plain() + "index.json HTTP/1.1"},
        {"https_proxy", trusted + "index.json", false, "CONNECT " + authority + " HTTP/1.1"},
        {"https_proxy", trusted + "index.json", true, ""},
        {"https_proxy", server().untrusted() + "index.json", false, ""},
    };
    for (const auto& c : cases) {
        // Each case starts with no log, so an absent file means nothing reached the proxy.
        std::filesystem::remove(log);
        // Clears every other proxy variable so only the one a case names can apply; each is
        // restored when the loop body ends.
        const ScopedEnv http("http_proxy", std::nullopt), https("https_proxy", std::nullopt),
            upper("HTTPS_PROXY", std::nullopt), all("ALL_PROXY", std::nullopt), all_lower("all_proxy", std::nullopt),
            no_upper("NO_PROXY", std::nullopt);
        const ScopedEnv no("no_proxy", c.bypassed ? std::optional<std::string>("127.0.0.1") : std::nullopt);
        const ScopedEnv named(c.variable, proxy_url);
        const auto got = http_get_bytes(c.url, {}, limits_);
        const std::string taken = fs::exists(log) ? text_of(log) : "";
        // Only the untrusted case: the tunnel is opened through the proxy, and verifying the peer
        // at its far end fails.
        if (c.line.empty() && !c.bypassed) {
            ASSERT_FALSE(got.ok()) << c.url;
            EXPECT_TRUE(got.error().starts_with("download failed (" + c.url + "): ")) << got.error();
            EXPECT_NE(taken, "") << "the download did not reach the proxy";
            continue;
        }
        ASSERT_TRUE(got.ok()) << c.variable << " " << c.url << ": " << got.error();
        EXPECT_EQ(got.value(), file_bytes(packs() / "index.json"));
        // The log holds exactly one line, the request line the proxy received.
        EXPECT_EQ(taken, c.bypassed ? "" : c.line + "\n") << c.variable << " " << c.url;
    }
}
#endif

TEST(PacksUrl, EndsInASlash) {
    const struct {
        std::optional<std::string> value;
        std::string url;
    } cases[] = {
        {"https://example.org/p", "https://example.org/p/"},
        {"https://example.org/p/", "https://example.org/p/"},
        {"file:///srv/packs", "file:///srv/packs/"},
#if !defined(_WIN32)
        // Windows keeps no empty variables, and its UTF-16 ones no invalid UTF-8.
        {"", "/"},
        {"https://example.org/\xFF", std::string(kDefaultPacksUrl)},
#endif
        // Unset, the address is under the reserved domain that never resolves.
        {std::nullopt, "https://packs.korvane.invalid/packs/"},
    };
    for (const auto& c : cases) {
        const ScopedEnv env("KORVANE_PACKS_URL", c.value);
        EXPECT_EQ(packs_url(), c.url) << c.value.value_or("(unset)");
        // is_set follows from the resulting address, so a value that falls back to the default
        // reads as not set.
        EXPECT_EQ(packs_url_is_set(packs_url()), c.url != kDefaultPacksUrl) << c.value.value_or("(unset)");
    }
}

// Without an address, both entry points refuse with kPacksUrlNotSet's text, no status is recorded,
// nothing is written to the kits folder, and unchanged counters show that no request was kept.
TEST(PackRequests, WithoutAPacksAddressNothingIsAsked) {
    const ScopedEnv unset("KORVANE_PACKS_URL", std::nullopt);
    const PackRequestCounts before = pack_request_counts();
    const Status asked = ensure_kit_installed("unset-address-kit");
    ASSERT_FALSE(asked.ok());
    EXPECT_EQ(asked.error(), "the packs address is not set (KORVANE_PACKS_URL)");
    EXPECT_FALSE(pack_install_status("unset-address-kit").has_value());
    TestFolder kits;
    const auto installed = install_pack(kits.path(), packs_url(), "thud-hall");
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error(), "the packs address is not set (KORVANE_PACKS_URL)");
    EXPECT_TRUE(tree(kits.path()).empty());
    const PackRequestCounts after = pack_request_counts();
    EXPECT_EQ(after.requests, before.requests);
    EXPECT_EQ(after.statuses, before.statuses);
    EXPECT_EQ(after.installs_started, before.installs_started);
}

TEST(PackRequests, IdsNoPackCanHaveAreRefusedBeforeAnythingIsAsked) {
    const std::string control = "the kit id names no pack: it holds a control character";
    const struct {
        std::string id;
        std::string message;
    } cases[] = {
        {"", "the kit id names no pack: it is empty"},
        {std::string(256, 'k'), "the kit id names no pack: it is 256 bytes long, and a pack id or name at most 255"},
        {std::string(1 << 20, 'k'),
         "the kit id names no pack: it is 1048576 bytes long, and a pack id or name at most 255"},
        {"thud\nhall", control},
        {std::string("thud\0hall", 9), control},
        {"thud\x7Fhall", control},
        {"\xFFhall", "the kit id names no pack: it is not valid text"},
    };
    const PackRequestCounts before = pack_request_counts();
    for (const auto& c : cases) {
        const Status asked = ensure_kit_installed(c.id);
        ASSERT_FALSE(asked.ok()) << c.id.size();
        EXPECT_EQ(asked.error(), c.message) << c.id.size();
    }
    const PackRequestCounts after = pack_request_counts();
    // Refused ids leave every counter as it was.
    EXPECT_EQ(after.requests, before.requests);
    EXPECT_EQ(after.statuses, before.statuses);
    EXPECT_EQ(after.installs_started, before.installs_started);
    // Ids and names an index may hold.
    for (const std::string& id : {std::string(255, 'k'), std::string("Thud Hall"), std::string("caf\xC3\xA9 kit"),
                                  std::string("AC/DC kit"), std::string("x")})
        EXPECT_FALSE(pack_id_refusal(id).has_value()) << id;
}

TEST_F(Packs, TheIndexIsCachedInMemoryAndInTheKitsFolder) {
    TestFolder kits;
    const fs::path small = packs() / "small";
    fs::create_directories(small);
    // Keys out of order, an unknown "colour" field, an escaped letter, and a second entry with
    // most fields missing.
    std::ofstream(small / "index.json")
        << R"([{"id": "one", "name": "One \u00e9", "tags": ["a"], "bytes": 12, "sha256": "ab", "colour": "red"},
               {"sha256": "cd", "id": "two"}])";
    const std::string url = server().trusted() + "small/";
    const auto fetched = load_pack_index(kits.path(), url, true, limits_);
    ASSERT_TRUE(fetched.ok()) << fetched.error();
    ASSERT_EQ(fetched.value().size(), 2u);
    EXPECT_EQ(fetched.value()[1].id, "two");
    // A missing "bytes" reads as 0.
    EXPECT_EQ(fetched.value()[1].bytes, 0u);
    // The cache is [url, [packs]] with a fixed key order: missing fields are written empty or 0,
    // "colour" is dropped, and the escaped letter is written as raw UTF-8.
    const std::string cache = R"([")" + url +
                              R"(",[{"id":"one","name":"One é","category":"","tags":["a"],"about":"","license":"",)"
                              R"("credit":"","bytes":12,"sha256":"ab"},{"id":"two","name":"","category":"","tags":[],)"
                              R"("about":"","license":"","credit":"","bytes":0,"sha256":"cd"}]])";
    EXPECT_EQ(text_of(pack_index_cache_file(kits.path())), cache);
    // The refresh leaves the cache file alone in the kits folder.
    EXPECT_EQ(tree(kits.path()), (std::vector<std::string>{".packs-index.json"}));

    // The copy in memory answers without the file.
    fs::remove(pack_index_cache_file(kits.path()));
    EXPECT_EQ(load_pack_index(kits.path(), url, false).value(), fetched.value());

    // A cache file for another URL gives nothing and stays as it is.
    TestFolder other;
    other.write(".packs-index.json", cache);
    // The memory copy holds `url`, so another URL misses it and reaches this folder's file, whose
    // URL does not match: an empty list, and the file is left as it was.
    EXPECT_TRUE(load_pack_index(other.path(), url + "elsewhere/", false).value().empty());
    EXPECT_EQ(text_of(pack_index_cache_file(other.path())), cache);
    // Each broken file gives an empty list, not an error; a URL other than `url` is used so that
    // the memory copy cannot answer.
    for (const char* broken : {"", "[", "[\"x\"]", "{}", "[\"u\", [{}]]", "\xFF"}) {
        other.write(".packs-index.json", broken);
        EXPECT_TRUE(load_pack_index(other.path(), url + "broken/", false).value().empty()) << broken;
    }
    // The file answers for its own URL.
    other.write(".packs-index.json", R"(["file:///x/",[{"id":"filed"}]])");
    const auto from_file = load_pack_index(other.path(), "file:///x/", false);
    ASSERT_EQ(from_file.value().size(), 1u);
    EXPECT_EQ(from_file.value()[0].id, "filed");
}

TEST_F(Packs, AFailedRefreshKeepsThePreviousIndex) {
    TestFolder kits;
    const fs::path served = packs() / "changing";
    fs::create_directories(served);
    std::ofstream(served / "index.json") << R"([{"id": "kept"}])";
    const std::string url = server().trusted() + "changing/";
    ASSERT_TRUE(load_pack_index(kits.path(), url, true, limits_).ok());
    const std::string before = text_of(pack_index_cache_file(kits.path()));
    const struct {
        const char* index;  // nullptr: no index at all
        const char* prefix;
    } cases[] = {
        {R"([{"id": "ok"}, {"name": "no id"}])", "the pack index is not valid: "},
        {R"({"id": "x"})", "the pack index is not valid: "},
        {"[\xFF]", "the pack index is not valid: "},
        {nullptr, "download failed ("},
    };
    for (const auto& c : cases) {
        // Removed first so the nullptr case leaves no index to serve.
        fs::remove(served / "index.json");
        if (c.index != nullptr) std::ofstream(served / "index.json") << c.index;
        const auto refreshed = load_pack_index(kits.path(), url, true, limits_);
        ASSERT_FALSE(refreshed.ok());
        EXPECT_TRUE(refreshed.error().starts_with(c.prefix)) << refreshed.error();
        // The cache file keeps its bytes, and the load without refresh below still answers "kept".
        EXPECT_EQ(text_of(pack_index_cache_file(kits.path())), before);
        const auto kept = load_pack_index(kits.path(), url, false);
        ASSERT_EQ(kept.value().size(), 1u);
        EXPECT_EQ(kept.value()[0].id, "kept");
    }
}

// Pieces split at '-' and '_', empty pieces are dropped, and each piece's first letter is
// upper-cased, including two-byte UTF-8 letters, one of which becomes two letters; the rest of a
// piece is kept as is ("mIxed" becomes "MIxed"), and a byte that is not valid UTF-8 passes
// through.
TEST(PackTitle, CapitalisesEveryPiece) {
    const struct {
        const char* id;
        const char* title;
    } cases[] = {
        {"thud-hall", "Thud Hall"},
        {"__a--b", "A B"},
        {"", ""},
        {"x", "X"},
        {"808_kit", "808 Kit"},
        {"\xC3\xA9mile_zola", "\xC3\x89mile Zola"},
        {"\xC3\x9F-x", "SS X"},
        {"mIxed-UP", "MIxed UP"},
        {"a\xFF-b", "A\xFF B"},
    };
    for (const auto& c : cases) EXPECT_EQ(pack_title(c.id), c.title) << c.id;
}

TEST(InstallListeners, AreKeptWhileTheyAnswerTrue) {
    std::vector<std::string> kept, dropped;
    add_install_listener([&](const std::string& name) {
        kept.push_back(name);
        // Answers true after "a" (size 1) and false after "b", so it never hears "c".
        return kept.size() < 2;
    });
    add_install_listener([&](const std::string& name) {
        dropped.push_back(name);
        return false;
    });
    const std::uint64_t before = library_generation();
    for (const char* name : {"a", "b", "c"}) notify_kit_installed(name);
    // The generation goes up once per notice, whether or not any listener heard it.
    EXPECT_EQ(library_generation(), before + 3);
    EXPECT_EQ(kept, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(dropped, (std::vector<std::string>{"a"}));
}

class Installs : public Packs {
protected:
    // Installs into this test's kits folder from the trusted server's root.
    Result<fs::path> install(const std::string& id) const { return install_pack(kits.path(), server().trusted(), id); }
    // The kits folder's content besides the index cache, which only a refresh writes.
    std::vector<std::string> installed() const {
        std::vector<std::string> names = tree(kits.path());
        std::erase(names, ".packs-index.json");
        return names;
    }
    void expect_nothing_installed(const std::string& why) const { EXPECT_TRUE(installed().empty()) << why; }
    TestFolder kits;
};

TEST_F(Installs, BadPacksAreRefusedAndNothingIsLeft) {
    const std::uint64_t wrong_size = fs::file_size(packs() / "wrong-size-up.zip");
    const std::uint64_t wrong_size_down = fs::file_size(packs() / "wrong-size-down.zip");
    const std::string got_sha = archives_.at("wrong-sha").second;
    const struct {
        std::string requested;
        // Compared as a prefix after dropping "…", whose UTF-8 form takes the 3 bytes removed
        // below.
        std::string message;  // a message ending in "…" is a prefix
    } cases[] = {
        {"nested", "the pack has no kit.json"},
        {"dotdot", "unsafe path in pack: ../evil.txt"},
        {"abs", "unsafe path in pack: /abs.txt"},
        {"drive", "unsafe path in pack: C:/evil.txt"},
        {"backslash", "unsafe path in pack: a/../../b.txt"},
        {"inner-dotdot", "unsafe path in pack: samples/../../evil.txt"},
        {"abs-sample", "unsafe path in pack: /etc/hostname"},
        {"dotdot-sample", "unsafe path in pack: ..\\outside.wav"},
        {"badkit", "…"},
        {"zip64", "zip64 archives are not supported"},
        {"bomb", "samples/kick.wav: entry inflates to more than 100…"},
        {"silences", "zip content inflates to more than 100 times the archive's size"},
        {"truncated", "not a zip archive"},
        {"wrong-sha", "checksum mismatch: the download is damaged or not the published pack (got " + got_sha + ")"},
        {"wrong-size-up", "download size " + std::to_string(wrong_size) + " does not match the index (" +
                              std::to_string(wrong_size + 10) + ")"},
        {"wrong-size-down", "download size " + std::to_string(wrong_size_down) + " does not match the index (" +
                                std::to_string(wrong_size_down - 10) + ")"},
        {"Slashed", "pack id 'a/b' is not a folder name"},
        {"Dots", "pack id '..' is not a folder name"},
        {"Nameless", "pack id '' is not a folder name"},
    };
    for (const auto& c : cases) {
        const auto got = install(c.requested);
        ASSERT_FALSE(got.ok()) << c.requested;
        if (c.message.ends_with("…")) {
            EXPECT_TRUE(got.error().starts_with(c.message.substr(0, c.message.size() - 3))) << got.error();
        } else {
            EXPECT_EQ(got.error(), c.message);
        }
        // After each refusal the kits folder holds nothing besides the index cache.
        expect_nothing_installed(c.requested);
    }
    const auto badkit = install("badkit");
    // badkit's message is checked for its inner part, which may follow other text.
    EXPECT_NE(badkit.error().find("kit.json is not a valid kit: "), std::string::npos) << badkit.error();
}

TEST_F(Installs, APackMissingFromTheIndexListsEveryId) {
    const auto got = install("no-such-pack");
    ASSERT_FALSE(got.ok());
    std::string ids;
    std::ifstream listed(packs() / "ids.txt");
    // Every id in ids.txt, joined by ", ", in the file's order.
    for (std::string id; std::getline(listed, id);) ids += (ids.empty() ? "" : ", ") + id;
    EXPECT_EQ(got.error(), "no pack 'no-such-pack' in the index. Packs: " + ids);
    EXPECT_TRUE(pack_install_status("no-such-pack")->not_in_index);
    TestFolder empty_server;
    std::ofstream(empty_server / "index.json") << "[]";
    const auto none = install_pack(kits.path(), "file://" + empty_server.path().string() + "/", "x");
    EXPECT_EQ(none.error(), "no pack 'x' in the index. Packs: ");
}

TEST_F(Installs, RefusedConnectionsInstallNothing) {
    HttpLimits quick = limits_;
    quick.connect_timeout_ms = 700;
    // A short connect time-out keeps the stalled server's case brief.
    set_pack_install_test_hooks({quick, false, {}});
    for (const std::string& url :
         {server().untrusted(), server().other_host(), server().stalled(), server().trusted() + "redirect-http/"}) {
        TestFolder folder;
        const auto got = install_pack(folder.path(), url, "thud-hall");
        ASSERT_FALSE(got.ok()) << url;
        // The index is fetched first, so each error names the server's URL plus "index.json".
        EXPECT_TRUE(got.error().starts_with("download failed (" + url + "index.json): ")) << got.error();
        // A failed refresh writes no cache file, so the folder stays empty.
        EXPECT_TRUE(tree(folder.path()).empty()) << url;
    }
}

TEST_F(Installs, BrokenBodiesOfAKnownPackInstallNothing) {
    // The index comes from a cache file, so only the archive goes through the breaking paths.
    const auto& [bytes, sha] = archives_.at("cut-body");
    for (const std::string prefix : {"truncate/", "length/999999999999/"}) {
        TestFolder folder;
        const std::string url = server().trusted() + prefix;
        // A cache file of the form [url, [{id, bytes, sha256}]] for this URL, so install_pack
        // takes the index from it and only the archive download meets the breaking path.
        folder.write(".packs-index.json", "[\"" + url + "\",[{\"id\":\"cut-body\",\"bytes\":" + std::to_string(bytes) +
                                              ",\"sha256\":\"" + sha + "\"}]]");
        const auto got = install_pack(folder.path(), url, "cut-body");
        ASSERT_FALSE(got.ok());
        EXPECT_TRUE(got.error().starts_with("download interrupted: ")) << got.error();
        // Only the pre-written cache file remains.
        EXPECT_EQ(tree(folder.path()), (std::vector<std::string>{".packs-index.json"}));
        EXPECT_EQ(pack_install_status("cut-body")->state, "downloading");  // only the thread writes the outcome
    }
}

TEST_F(Installs, ARootKitInstallsWithItsSubfoldersAndReplacesAnOldOne) {
    const auto first = install("rootkit");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first.value(), kits / "rootkit");
    const std::vector<std::string> want = {"rootkit/",         "rootkit/kit.json",
                                           "rootkit/samples/", "rootkit/samples/kick.wav",
                                           "rootkit/x/",       "rootkit/x/kit.json"};
    // Subfolders come along, including a second kit.json in "x/".
    EXPECT_EQ(installed(), want);
    Bytes kick(3000);
    // Byte i is (i * 37) mod 256, so byte 7 is 259 mod 256, 3.
    for (std::size_t i = 0; i < kick.size(); ++i) kick[i] = static_cast<std::uint8_t>((i * 37) % 256);
    EXPECT_EQ(file_bytes(kits / "rootkit/samples/kick.wav"), kick);

    // A file the old kit had goes with it.
    kits.write("rootkit/old.wav", "old");
    // Reinstalling replaces the folder whole, so "old.wav" is gone.
    ASSERT_TRUE(install("rootkit").ok());
    EXPECT_EQ(installed(), want);

    // A stale temporary folder and links at both names are dealt with, never followed.
    TestFolder outside;
    outside.write("precious.txt", "keep");
    std::error_code links;
    // A link at the temporary install name points outside the kits folder; the install must remove
    // it without writing through it.
    fs::create_directory_symlink(outside.path(), kits / ".installing-rootkit", links);
    // Systems that cannot make links here skip the link checks.
    if (links) GTEST_SKIP() << "this system makes no links here: " << links.message();
    const auto second = install("rootkit");
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(installed(), want);
    EXPECT_EQ(tree(outside.path()), (std::vector<std::string>{"precious.txt"}));

    fs::remove_all(kits / "rootkit");
    // A link at the final name: after the install it is a real folder, and the place it pointed to
    // is untouched.
    fs::create_directory_symlink(outside.path(), kits / "rootkit");
    ASSERT_TRUE(install("rootkit").ok());
    EXPECT_EQ(installed(), want);
    EXPECT_FALSE(fs::is_symlink(kits / "rootkit"));
    EXPECT_EQ(tree(outside.path()), (std::vector<std::string>{"precious.txt"}));
}

TEST_F(Installs, UncheckedPacksAndUpperCaseDigestsInstall) {
    // A pack listed without size or digest, and one with an upper-case digest, both install.
    for (const char* unchecked : {"no-checks", "upper-sha"}) {
        const auto got = install(unchecked);
        ASSERT_TRUE(got.ok()) << unchecked << ": " << got.error();
        EXPECT_TRUE(fs::is_regular_file(kits / unchecked / "kit.json"));
    }
}

TEST_F(Installs, AFailedInstallLeavesTheInstalledKitAsItWas) {
    kits.write("dotdot/kit.json", R"({"id": "dotdot", "name": "Old"})");
    // The path check refuses this pack, so the existing kit of the same id must keep its files and
    // their text.
    ASSERT_FALSE(install("dotdot").ok());
    EXPECT_EQ(installed(), (std::vector<std::string>{"dotdot/", "dotdot/kit.json"}));
    EXPECT_EQ(text_of(kits / "dotdot/kit.json"), R"({"id": "dotdot", "name": "Old"})");
}

TEST_F(Installs, InstallsOfOnePackAtOnceStayApart) {
    std::vector<std::thread> threads;
    std::atomic<int> succeeded{0};
    for (int i = 0; i < 4; ++i) {
        // Four installs of one id run at once; each must succeed, and the folder must end with the
        // same six entries a single install makes.
        threads.emplace_back([&] {
            if (install("rootkit").ok()) ++succeeded;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(succeeded.load(), 4);
    EXPECT_EQ(installed().size(), 6u);
    EXPECT_TRUE(fs::is_regular_file(kits / "rootkit/x/kit.json"));
}

std::optional<PackStatus> wait_for_outcome(const std::string& id) {
    // Polls until the outcome is written; the status is returned whatever it is when polling ends,
    // so callers check it.
    korvane::testing::eventually([&] {
        const auto status = pack_install_status(id);
        return status && (status->state == "done" || status->state == "failed");
    });
    return pack_install_status(id);
}

// The folder names an install thread announces, in order. The listener goes after `count` of
// them and holds nothing of the test's, so that it may outlive it.
class InstallsHeard {
public:
    // The listener owns a copy of the shared_ptr, so Heard lives as long as the listener even
    // after this object is gone.
    explicit InstallsHeard(std::size_t count) : heard_(std::make_shared<Heard>()), count_(count) {
        add_install_listener([heard = heard_, count](const std::string& name) {
            std::lock_guard hold(heard->lock);
            heard->names.push_back(name);
            heard->changed.notify_all();
            // Answers false once `count` names are heard, which drops the listener.
            return heard->names.size() < count;
        });
    }
    // Once all `count` are heard, or what was heard when a generous bound passed.
    std::vector<std::string> wait() const {
        std::unique_lock hold(heard_->lock);
        // Waits only while fewer than `count` names are in, so a slow or missing announcement
        // still ends at the bound and shows up in the caller's comparison.
        heard_->changed.wait_for(hold, korvane::testing::kGenerousWait, [&] { return heard_->names.size() >= count_; });
        return heard_->names;
    }

private:
    struct Heard {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::string> names;
    };
    std::shared_ptr<Heard> heard_;
    std::size_t count_;
};

TEST_F(Installs, AKitRequestedByNameIsInstalledOnItsOwnThreadOnce) {
    const ScopedEnv kits_env("KORVANE_KITS_DIR", kits.path().string());
    const ScopedEnv url_env("KORVANE_PACKS_URL", server().trusted());
    // The real trust path: OpenSSL's default verify paths, pointed at the test CA.
    const ScopedEnv ca_env("SSL_CERT_FILE", ca_file());
    // Empty hooks, so the install thread uses its default limits and OpenSSL's default verify
    // paths.
    set_pack_install_test_hooks({});
    // Two announcements are expected: the pack's folder name, then the name it was requested by.
    const InstallsHeard heard(2);
    const std::uint64_t before = library_generation();
    ASSERT_TRUE(ensure_kit_installed("Thud Hall").ok());
    const auto requested = wait_for_outcome("Thud Hall");
    ASSERT_TRUE(requested);
    ASSERT_EQ(requested->state, "done") << requested->error.value_or("");
    // The outcome is written before the thread announces the kit: its announcements are waited for.
    EXPECT_EQ(heard.wait(), (std::vector<std::string>{"thud-hall", "Thud Hall"}));
    // Each announcement raises the generation once.
    EXPECT_EQ(library_generation(), before + 2);
    EXPECT_EQ(requested->folder, kits / "thud-hall");
    EXPECT_EQ(requested->title, "Thud Hall");
    EXPECT_FALSE(requested->error);
    const auto pack = pack_install_status("thud-hall");
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->state, "done");
    EXPECT_EQ(pack->folder, kits / "thud-hall");
    // Received and total both equal the archive's size from digests.txt.
    const std::uint64_t bytes = archives_.at("thud-hall").first;
    EXPECT_EQ(pack->received, bytes);
    EXPECT_EQ(pack->total, bytes);
    EXPECT_EQ(requested->received, bytes);
    EXPECT_EQ(installed(), (std::vector<std::string>{"thud-hall/", "thud-hall/kit.json", "thud-hall/samples/",
                                                     "thud-hall/samples/deep/", "thud-hall/samples/deep/snare.wav",
                                                     "thud-hall/samples/kick.wav"}));
    // find_kit locates the kit by a lower-case spelling of its name.
    EXPECT_EQ(find_kit(kits.path(), "thud hall")->folder, kits / "thud-hall");

    // Found now: nothing starts (a start would mark the entry downloading).
    EXPECT_TRUE(ensure_kit_installed("Thud Hall").ok());
    EXPECT_EQ(pack_install_status("Thud Hall")->state, "done");
}

TEST_F(Installs, AMissingKitIsAskedForOncePerFolderAndServer) {
    const ScopedEnv kits_env("KORVANE_KITS_DIR", kits.path().string());
    const ScopedEnv url_env("KORVANE_PACKS_URL", server().trusted());
    // A request for an id the index lacks is accepted; its failure shows only in the status.
    ASSERT_TRUE(ensure_kit_installed("never-published").ok());
    auto status = wait_for_outcome("never-published");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, "failed");
    EXPECT_TRUE(status->not_in_index);
    // The same folder and server are remembered as asked, so nothing starts and the failed status
    // stays.
    EXPECT_TRUE(ensure_kit_installed("never-published").ok());
    EXPECT_EQ(pack_install_status("never-published")->state, "failed");  // not started again

    // Another server is another request; here its thread cannot start.
    const ScopedEnv other_url("KORVANE_PACKS_URL", server().trusted() + "elsewhere/");
    // The true flag stops the installer thread from starting, so the new request fails at once
    // without reaching the index.
    set_pack_install_test_hooks({limits_, true, {}});
    EXPECT_TRUE(ensure_kit_installed("never-published").ok());
    status = pack_install_status("never-published");
    EXPECT_EQ(status->state, "failed");
    EXPECT_FALSE(status->not_in_index);
    EXPECT_TRUE(status->error.value_or("").starts_with("could not start the pack installer: ")) << *status->error;
}

// Holds every install whose requested id contains the text until released.
PackInstallTestHooks held_installs(const HttpLimits& limits, const std::shared_ptr<testing::DecodeGate>& gate) {
    PackInstallTestHooks hooks{limits, false, {}};
    // The hook owns a copy of the gate pointer, so the gate lives as long as the hooks do.
    hooks.install_begins = [gate](const std::string& requested) { gate->enter(requested); };
    return hooks;
}

TEST_F(Installs, ARequestForAnIdWhoseInstallRunsJoinsIt) {
    const ScopedEnv kits_env("KORVANE_KITS_DIR", kits.path().string());
    const ScopedEnv url_env("KORVANE_PACKS_URL", server().trusted());
    auto gate = std::make_shared<testing::DecodeGate>("rootkit");
    set_pack_install_test_hooks(held_installs(limits_, gate));
    const InstallsHeard heard(1);
    const std::uint64_t started = pack_request_counts().installs_started;
    ASSERT_TRUE(ensure_kit_installed("rootkit").ok());
    // The first install is now held inside its thread, before it fetches anything.
    ASSERT_TRUE(gate->wait_until_held());
    EXPECT_TRUE(ensure_kit_installed("rootkit").ok());
    {
        const ScopedEnv other_url("KORVANE_PACKS_URL", server().trusted() + "elsewhere/");
        EXPECT_TRUE(ensure_kit_installed("rootkit").ok());
    }
    // The two requests made while it ran, the second under another URL, joined it: only one
    // install started.
    EXPECT_EQ(pack_request_counts().installs_started, started + 1);
    gate->release();
    const auto status = wait_for_outcome("rootkit");
    ASSERT_EQ(status->state, "done") << status->error.value_or("");
    EXPECT_TRUE(fs::is_regular_file(kits / "rootkit/kit.json"));
    // Its announcement is waited for: no later test hears it.
    EXPECT_EQ(heard.wait(), (std::vector<std::string>{"rootkit"}));
}

TEST_F(Installs, RequestsAreRememberedWithinABound) {
    const ScopedEnv kits_env("KORVANE_KITS_DIR", kits.path().string());
    // Installs that end at once, on an empty index read from a folder.
    TestFolder empty_server;
    empty_server.write("index.json", "[]");
    const ScopedEnv empty_url("KORVANE_PACKS_URL", "file://" + empty_server.path().string() + "/");
    // Hooks with the thread allowed to start, so each install ends at once on the empty index.
    set_pack_install_test_hooks({limits_, false, {}});
    const std::uint64_t started = pack_request_counts().installs_started;
    // Each ended before the next is asked for: the oldest make room.
    for (int i = 0; i < 200; ++i) {
        const std::string id = "gone-" + std::to_string(i);
        ASSERT_TRUE(ensure_kit_installed(id).ok()) << i;
        ASSERT_TRUE(wait_for_outcome(id)) << i;
    }
    PackRequestCounts counts = pack_request_counts();
    // 200 ended requests leave the request and status tables at their bounds, kMaxPackRequests and
    // kMaxPackStatuses.
    EXPECT_EQ(counts.requests, kMaxPackRequests);
    EXPECT_EQ(counts.statuses, kMaxPackStatuses);
    EXPECT_EQ(counts.installs_started, started + 200);
    // The oldest, "gone-0", was dropped to make room; the newest is still there.
    EXPECT_FALSE(pack_install_status("gone-0").has_value());
    EXPECT_EQ(pack_install_status("gone-199")->state, "failed");
    // A request that made room is asked again.
    ASSERT_TRUE(ensure_kit_installed("gone-0").ok());
    ASSERT_TRUE(wait_for_outcome("gone-0"));
    EXPECT_TRUE(pack_install_status("gone-0")->not_in_index);
    // Since "gone-0" was forgotten, asking again starts a new install: 201.
    EXPECT_EQ(pack_request_counts().installs_started, started + 201);

    // One whose thread could not start is not remembered: asked again, it starts.
    set_pack_install_test_hooks({limits_, true, {}});
    ASSERT_TRUE(ensure_kit_installed("refused-once").ok());
    EXPECT_EQ(pack_install_status("refused-once")->state, "failed");
    // A thread that could not start is not counted as started.
    EXPECT_EQ(pack_request_counts().installs_started, started + 201);
    set_pack_install_test_hooks({limits_, false, {}});
    ASSERT_TRUE(ensure_kit_installed("refused-once").ok());
    const auto again = wait_for_outcome("refused-once");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->not_in_index);
    // The refused request was not remembered, so it starts now: 202.
    EXPECT_EQ(pack_request_counts().installs_started, started + 202);
    // Nor one that memory stopped on its thread.
    PackInstallTestHooks out_of_memory{limits_, false, {}};
    // The hook throws inside the install thread, which reports the message below.
    out_of_memory.install_begins = [](const std::string&) { throw std::bad_alloc(); };
    set_pack_install_test_hooks(out_of_memory);
    ASSERT_TRUE(ensure_kit_installed("stopped-once").ok());
    const auto stopped = wait_for_outcome("stopped-once");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->error.value_or(""), "the pack installer stopped: not enough memory");
    set_pack_install_test_hooks({limits_, false, {}});
    ASSERT_TRUE(ensure_kit_installed("stopped-once").ok());
    const auto installed_again = wait_for_outcome("stopped-once");
    ASSERT_TRUE(installed_again);
    EXPECT_TRUE(installed_again->not_in_index) << installed_again->error.value_or("");
    // "stopped-once" started twice, once stopped and once again: 204.
    EXPECT_EQ(pack_request_counts().installs_started, started + 204);

    // Running installs are never given up: past the bound a new id is refused.
    auto gate = std::make_shared<testing::DecodeGate>("held-");
    set_pack_install_test_hooks(held_installs(limits_, gate));
    const std::uint64_t held_from = pack_request_counts().installs_started;
    std::size_t asked = 0;
    std::string refused;
    // Held installs never end, so ids pile up until the bound refuses one.
    for (int i = 0; i < 100 && refused.empty(); ++i) {
        const Status s = ensure_kit_installed("held-" + std::to_string(i));
        if (s.ok()) ++asked;
        if (!s.ok()) refused = s.error();
    }
    EXPECT_EQ(refused, "too many pack installs are running (64)");
    // Every ended request was dropped to make room, and the running ones filled the table to
    // kMaxPackRequests; the refusal's message names 64.
    EXPECT_EQ(asked, kMaxPackRequests);
    counts = pack_request_counts();
    EXPECT_EQ(counts.requests, kMaxPackRequests);
    EXPECT_EQ(counts.installs_started, held_from + asked);
    gate->release();
    // Once released, each held install reads the empty index and fails as not in the index.
    for (std::size_t i = 0; i < asked; ++i) {
        const auto status = wait_for_outcome("held-" + std::to_string(i));
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->not_in_index) << status->error.value_or("");
    }
}

}  // namespace
}  // namespace korvane::rollick
