// The HTTP client over WinHTTP where it differs from the curl one: it keeps the total
// and stall limits itself and asks its handler about stopping while WinHTTP waits, and
// it refuses what is not http or https before any connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "http/http_client.hpp"
#include "range_archive_server.hpp"
#include "silent_server.hpp"

using namespace orv;
using namespace std::chrono_literals;

namespace {

// Collects the answer; stops when `stop` is set.
class Collect : public http::ResponseHandler {
public:
    bool on_head(const http::ResponseHead& h) override {
        head = h;
        return true;
    }
    bool on_body(const char* data, std::size_t size) override {
        body.append(data, size);
        return true;
    }
    // Counts how often the client asks and answers with the preset flag, so a test can show both
    // that the client asked and that it obeyed.
    bool stop_requested() override {
        ++asked;
        return stop;
    }
    http::ResponseHead head;
    std::string body;
    bool stop = false;
    int asked = 0;
};

// The same unanswered request ends in three ways: either limit gives Dropped, the handler's wish
// gives Stopped. A limit of 0ms means none: in the third case both are zero, and the end must
// still be Stopped, not Dropped.
TEST(WinHttpClient, AServerThatNeverAnswersEndsTheRequestAtTheLimitOrWhenStopped) {
    test::SilentServer silent;
    struct Case {
        const char* label;
        std::chrono::milliseconds total;
        std::chrono::milliseconds stall;
        bool stop;
        http::Result::End end;
    } cases[] = {
        {"total limit", 1500ms, 0ms, false, http::Result::End::Dropped},
        {"stall limit", 0ms, 1500ms, false, http::Result::End::Dropped},
        {"stopped by the handler", 0ms, 0ms, true, http::Result::End::Stopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        http::Request request;
        request.url = silent.url() + "/ping";
        request.total_limit = c.total;
        request.stall_limit = c.stall;
        // A new handler for each case keeps the count of questions and the head from carrying over
        // to the next one.
        Collect answer;
        answer.stop = c.stop;
        const auto started = std::chrono::steady_clock::now();
        const http::Result result = http::make_client()->perform(request, answer);
        EXPECT_EQ(result.end, c.end) << result.error;
        EXPECT_GE(answer.asked, 1) << "the handler is asked while the client waits";
        // The status is still at its initial 0, so no response head was passed to the handler.
        EXPECT_EQ(answer.head.status, 0);
        // Far below WinHTTP's own 30-second receive limit.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    }
}

TEST(WinHttpClient, RangesAndValidatorsReachTheServerAndTheHeadIsRead) {
    test::RangeArchiveServer server(test::RangeArchiveServer::version("0123456789", "\"v1\"", "Mon, 01 Jan 2024 10:00:00 GMT"));
    http::Request request;
    // The query and the fragment are both there to show that an address carrying them still finds
    // the archive; in HTTP a fragment is not part of what a client asks the server for.
    request.url = server.url() + "?from=test#fragment";
    // The range is given without its unit; the client adds "bytes=", as the server's record shows.
    // Both ends count, so 2-5 is four bytes, "2345", out of the ten served.
    request.range = "2-5";
    // This equals the ETag being served, so the server may answer with the part (206). With
    // another validator, If-Range calls for the whole file with 200.
    request.if_range = "\"v1\"";
    Collect answer;
    const http::Result result = http::make_client()->perform(request, answer);
    ASSERT_EQ(result.end, http::Result::End::Complete) << result.error;
    EXPECT_EQ(answer.head.status, 206);
    EXPECT_EQ(answer.body, "2345");
    EXPECT_EQ(answer.head.etag, "\"v1\"");
    EXPECT_EQ(answer.head.last_modified, "Mon, 01 Jan 2024 10:00:00 GMT");
    EXPECT_EQ(answer.head.content_range.first, 2u);
    EXPECT_EQ(answer.head.content_range.last, 5u);
    EXPECT_EQ(answer.head.content_range.complete, 10u);
    EXPECT_EQ(answer.head.content_length, 4u);
    const auto requests = server.requests();
    // Exactly one request: the client neither probes the server first nor repeats the download. It
    // also makes the index 0 below valid.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].range, "bytes=2-5");
    EXPECT_EQ(requests[0].if_range, "\"v1\"");
}

TEST(WinHttpClient, OnlyHttpAndHttpsAreSpoken) {
    for (const char* url : {"ftp://127.0.0.1/game.zip", "file:///C:/game.zip", "gopher://127.0.0.1/"}) {
        SCOPED_TRACE(url);
        http::Request request;
        request.url = url;
        Collect answer;
        const http::Result result = http::make_client()->perform(request, answer);
        // Refused is a separate end from Dropped, so a caller can tell an address that can never
        // work from a connection that was lost. A text for the user has to come with it.
        EXPECT_EQ(result.end, http::Result::End::Refused);
        EXPECT_FALSE(result.error.empty());
    }
}

}  // namespace
