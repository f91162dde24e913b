// The pure decisions behind the web administration's guard: the form
// tokens (HMAC-SHA-256 of the user and the hour), where a POST comes from,
// and how failed logins make an address wait.
#include "LoginThrottle.h"
#include "WebForms.h"
#include "WebOrigin.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>

namespace {

// The bytes in lower-case hex digits, as libcups writes a hash.
std::string Hex(const std::string& bytes)
{
    char text[2 * 64 + 1];
    if (bytes.size() > 64)
        return "";
    return cupsHashString(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), text, sizeof text);
}

// RFC 4231's test cases 1, 2 and 6 (a key longer than a block).
TEST(FormTokens, HmacSha256MatchesTheStandardsVectors)
{
    EXPECT_EQ(Hex(HmacSha256(std::string(20, '\x0b'), "Hi There")),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(Hex(HmacSha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(Hex(HmacSha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(FormTokens, BelongToTheirUserAndHour)
{
    const FormTokens tokens(std::string(32, 'k'));
    const time_t now = 1800000000;
    const std::string token = tokens.Make("admin", now);
    ASSERT_EQ(token.size(), 64u);
    EXPECT_TRUE(tokens.Check(token.c_str(), "admin", now));
    // Good for the rest of its hour and the next one, not after.
    const time_t hourStart = now - now % FormTokens::kWindowSeconds;
    EXPECT_TRUE(tokens.Check(token.c_str(), "admin", hourStart + 2 * FormTokens::kWindowSeconds - 1));
    EXPECT_FALSE(tokens.Check(token.c_str(), "admin", hourStart + 2 * FormTokens::kWindowSeconds));
    EXPECT_FALSE(tokens.Check(token.c_str(), "admin", hourStart - 1));
    // Another user's, another key's, a changed or cut token: refused.
    EXPECT_FALSE(tokens.Check(token.c_str(), "admin2", now));
    EXPECT_NE(tokens.Make("eve", now), token);
    EXPECT_FALSE(FormTokens(std::string(32, 'K')).Check(token.c_str(), "admin", now));
    std::string changed = token;
    changed[10] = changed[10] == '0' ? '1' : '0';
    EXPECT_FALSE(tokens.Check(changed.c_str(), "admin", now));
    EXPECT_FALSE(tokens.Check(token.substr(0, 63).c_str(), "admin", now));
    EXPECT_FALSE(tokens.Check((token + "0").c_str(), "admin", now));
    EXPECT_FALSE(tokens.Check("", "admin", now));
    EXPECT_FALSE(tokens.Check(nullptr, "admin", now));
    // No user, or no key: no token, and none taken.
    EXPECT_EQ(tokens.Make("", now), "");
    EXPECT_FALSE(tokens.Check(tokens.Make("", now).c_str(), "", now));
    EXPECT_EQ(FormTokens("").Make("admin", now), "");
    EXPECT_FALSE(FormTokens("").Check(token.c_str(), "admin", now));
}

TEST(WebOrigin, ReadsOriginsAndHostHeaders)
{
    WebOrigin origin;
    ASSERT_TRUE(ParseWebOrigin("HTTPS://Printer.Local:8000/path?q#f", &origin));
    EXPECT_EQ(origin.scheme, "https");
    EXPECT_EQ(origin.host, "printer.local");
    EXPECT_EQ(origin.port, 8000);
    ASSERT_TRUE(ParseWebOrigin("http://[fe80::1]", &origin));
    EXPECT_EQ(origin.host, "[fe80::1]");
    EXPECT_EQ(origin.port, 80);
    ASSERT_TRUE(ParseHostHeader("[::1]:631", true, &origin));
    EXPECT_EQ(origin.host, "[::1]");
    EXPECT_EQ(origin.port, 631);
    ASSERT_TRUE(ParseHostHeader("kiosk", true, &origin));
    EXPECT_EQ(origin.port, 443);
    for (const char* bad : {"null", "", "ftp://host", "https://", "https://user@host", "https://a:b@host:8000",
                            "https://host:0", "https://host:65536", "https://host:80a", "https://host:",
                            "https://ho st", "https://[::1", "https://[]", "https://[::1]x", "//host",
                            "https://host\\@other"}) {
        EXPECT_FALSE(ParseWebOrigin(bad, &origin)) << bad;
    }
    EXPECT_FALSE(ParseWebOrigin(("https://" + std::string(256, 'a')).c_str(), &origin));
    EXPECT_FALSE(ParseHostHeader("", false, &origin));
    EXPECT_FALSE(ParseHostHeader("host:8000:1", false, &origin));
}

TEST(WebOrigin, APostActsOnlyFromTheServersOwnOrigin)
{
    const char* host = "192.0.2.1:8000";
    EXPECT_EQ(JudgePostSource("https://192.0.2.1:8000", nullptr, host, true), PostSource::kOwnPage);
    EXPECT_EQ(JudgePostSource(nullptr, "https://192.0.2.1:8000/printer/config", host, true), PostSource::kOwnPage);
    EXPECT_EQ(JudgePostSource("", "", host, true), PostSource::kUnstated);
    EXPECT_EQ(JudgePostSource(nullptr, nullptr, host, true), PostSource::kUnstated);
    // Another host, scheme or port; look-alikes; an Origin that is not
    // the server's even with a Referer that is.
    for (const char* origin : {"https://192.0.2.2:8000", "http://192.0.2.1:8000", "https://192.0.2.1:8001",
                               "https://192.0.2.1", "null", "https://192.0.2.1:8000@evil.example",
                               "https://192.0.2.1:8000.evil.example"}) {
        EXPECT_EQ(JudgePostSource(origin, "https://192.0.2.1:8000/", host, true), PostSource::kForeign) << origin;
    }
    EXPECT_EQ(JudgePostSource(nullptr, "https://192.0.2.1:8000.evil.example/", host, true), PostSource::kForeign);
    // Default ports match an origin without one; names in any case.
    EXPECT_EQ(JudgePostSource("https://kiosk.local", nullptr, "Kiosk.local:443", true), PostSource::kOwnPage);
    EXPECT_EQ(JudgePostSource("http://kiosk.local:80", nullptr, "kiosk.local", false), PostSource::kOwnPage);
    // A Host header that cannot be read matches nothing.
    EXPECT_EQ(JudgePostSource("https://x", nullptr, "", true), PostSource::kForeign);

    // Forms: a browser must state its origin, a program need not.
    EXPECT_TRUE(FormPostAllowed(PostSource::kOwnPage, "Mozilla/5.0"));
    EXPECT_FALSE(FormPostAllowed(PostSource::kForeign, "curl/7.88"));
    EXPECT_FALSE(FormPostAllowed(PostSource::kUnstated, "Mozilla/5.0 (X11; Linux x86_64)"));
    EXPECT_FALSE(FormPostAllowed(PostSource::kUnstated, "mozilla/5.0"));
    EXPECT_TRUE(FormPostAllowed(PostSource::kUnstated, "curl/7.88"));
    EXPECT_TRUE(FormPostAllowed(PostSource::kUnstated, nullptr));
}

TEST(LoginThrottle, WaitsGrowPerAddressAndEnd)
{
    ThrottleSettings settings;
    settings.freeFailures = 3;
    settings.firstWaitSeconds = 2;
    settings.maxWaitSeconds = 10;
    settings.forgetSeconds = 100;
    LoginThrottle throttle(settings);
    long now = 1000;
    EXPECT_EQ(throttle.NoteFailure("a", now), 0);
    EXPECT_EQ(throttle.NoteFailure("a", now), 0);
    EXPECT_EQ(throttle.WaitSeconds("a", now), 0);
    EXPECT_EQ(throttle.NoteFailure("a", now), 2);
    EXPECT_EQ(throttle.WaitSeconds("a", now), 2);
    EXPECT_EQ(throttle.WaitSeconds("a", now + 1), 1);
    EXPECT_EQ(throttle.WaitSeconds("a", now + 2), 0);
    // Other addresses are not held up.
    EXPECT_EQ(throttle.WaitSeconds("b", now), 0);
    // Each further failure doubles the wait, up to the bound.
    EXPECT_EQ(throttle.NoteFailure("a", now + 2), 4);
    EXPECT_EQ(throttle.NoteFailure("a", now + 6), 8);
    EXPECT_EQ(throttle.NoteFailure("a", now + 14), 10);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(throttle.NoteFailure("a", now + 24), 10);
    // Quiet long enough, the failures are forgotten; a good login clears
    // them at once.
    EXPECT_EQ(throttle.NoteFailure("a", now + 24 + 100), 0);
    EXPECT_EQ(throttle.NoteFailure("b", now), 0);
    EXPECT_EQ(throttle.NoteFailure("b", now), 0);
    throttle.NoteSuccess("b");
    EXPECT_EQ(throttle.NoteFailure("b", now), 0);
    EXPECT_EQ(throttle.NoteFailure("b", now), 0);
    EXPECT_EQ(throttle.NoteFailure("b", now), 2);
}

TEST(LoginThrottle, RemembersABoundedNumberOfAddresses)
{
    ThrottleSettings settings;
    settings.freeFailures = 1;
    settings.maxAddresses = 3;
    LoginThrottle throttle(settings);
    for (int i = 0; i < 50; ++i)
        throttle.NoteFailure("flood" + std::to_string(i), 100 + i);
    // The newest stay; the oldest went to make room.
    EXPECT_GT(throttle.WaitSeconds("flood49", 149), 0);
    EXPECT_EQ(throttle.WaitSeconds("flood0", 149), 0);
}

TEST(LoginThrottle, KeysIPv6ByNetworkAndMappedIPv4ByAddress)
{
    auto key = [](int family, const char* text) {
        http_addr_t address {};
        address.addr.sa_family = static_cast<sa_family_t>(family);
        if (family == AF_INET)
            inet_pton(AF_INET, text, &address.ipv4.sin_addr);
        else
            inet_pton(AF_INET6, text, &address.ipv6.sin6_addr);
        return ThrottleAddressKey(&address);
    };
    EXPECT_EQ(key(AF_INET, "192.0.2.7"), "192.0.2.7");
    EXPECT_EQ(key(AF_INET6, "::ffff:192.0.2.7"), "192.0.2.7");
    EXPECT_EQ(key(AF_INET6, "2001:db8:1:2:aaaa::1"), key(AF_INET6, "2001:db8:1:2:bbbb::9"));
    EXPECT_NE(key(AF_INET6, "2001:db8:1:2::1"), key(AF_INET6, "2001:db8:1:3::1"));
    EXPECT_EQ(ThrottleAddressKey(nullptr), "unknown");
}

}  // namespace
