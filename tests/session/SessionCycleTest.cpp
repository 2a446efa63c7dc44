#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CaughtFailure.h"
#include "LoopbackServer.h"
#include "SessionFixture.h"
#include "mime/TALVEXMessageReaderImp.h"
#include "transport/TALVEXSocketNonSSL.h"

// The request/response cycle: what each step refuses, and that a refusal
// leaves the open cycle usable.

namespace {
void expectAssertion(const CaughtFailure& f, const std::string& text, int line) {
    EXPECT_EQ("MOXAssertError", f.name()) << f.describeTrace();
    EXPECT_EQ(text, f.text());
    ASSERT_FALSE(f.trace().empty());
    EXPECT_EQ("TALVEXSessionImp", f.origin().unit);
    EXPECT_EQ(line, f.origin().line);
    EXPECT_FALSE(f.origin().hasFunction);
    EXPECT_EQ("MOX_THROW", f.origin().kind);
}

void expectIllegalState(const CaughtFailure& f, const std::string& function, int line) {
    EXPECT_EQ("MOXIllegalStateError", f.name()) << f.describeTrace();
    EXPECT_FALSE(f.hasText());
    ASSERT_EQ(1u, f.trace().size()) << f.describeTrace();
    EXPECT_EQ("TALVEXSessionImp", f.origin().unit);
    EXPECT_EQ(line, f.origin().line);
    EXPECT_EQ(function, f.origin().function);
    EXPECT_EQ("MOX_THROW", f.origin().kind);
}

// A session whose last cycle failed refuses the next one until reconnect.
void expectReconnectRequired(const CaughtFailure& f) {
    EXPECT_EQ("MOXIllegalStateError", f.name()) << f.describeTrace();
    EXPECT_NE(std::string::npos, f.origin().function.find("call reconnect first")) << f.describeTrace();
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string tempPath(const char* name) {
    return std::string("/tmp/talvex-session-") + std::to_string(::getpid()) + "-" + name;
}
}  // namespace

using SessionCycle = SessionFixture;

// Without a request sent, and once its response is taken, getResponse and openResponse are refused.
TEST_F(SessionCycle, ResponseWithoutARequestIsRefused) {
    MOXIDOM_Document response;
    CaughtFailure f = CaughtFailure::from([&] { session->getResponse(response); });
    expectIllegalState(f, "TALVEXSessionImp::getResponse - no request was sent", 159);
    CaughtFailure g = CaughtFailure::from([&] { session->openResponse(); });
    expectIllegalState(g, "TALVEXSessionImp::openResponse - no request was sent", 229);
    EXPECT_EQ(0u, endpoint.requestCount());
    EXPECT_EQ("still usable", roundTrip("still usable"));
    CaughtFailure h = CaughtFailure::from([&] { session->getResponse(response); });
    expectIllegalState(h, "TALVEXSessionImp::getResponse - no request was sent", 159);
}

TEST_F(SessionCycle, SecondOpenRequestFailsAndTheFirstWriterGoesOn) {
    TALVEXMessageWriter& w = session->openRequest(0);
    CaughtFailure f = CaughtFailure::from([&] { session->openRequest(0); });
    expectAssertion(f, "MOX_ASSERT(m_current_writer == NULL);", 170);
    CaughtFailure g = CaughtFailure::from([&] { session->openRequest(1); });
    EXPECT_EQ("MOX_ASSERT(m_current_writer == NULL);", g.text());

    MOXIDOM_Document request;
    w.writeEnvelope(envelope(request, "first writer"));
    session->closeRequest(w);
    MOXIDOM_Document response;
    session->getResponse(response);
    EXPECT_EQ("first writer", responseText(response));
    EXPECT_EQ(1u, endpoint.requestCount()) << "one request head went out";
}

// A foreign writer, and the same writer twice, are refused; the open one goes on.
TEST_F(SessionCycle, CloseRequestWithAForeignOrClosedWriterFails) {
    TALVEXMessageWriter& w = session->openRequest(0);
    TALVEXSocketNonSSL elsewhere(0);
    TALVEXMessageWriterImp foreign("/elsewhere", 0, 0, &elsewhere, 1, 0, nullptr);
    CaughtFailure f = CaughtFailure::from([&] { session->closeRequest(foreign); });
    expectAssertion(f, "MOX_ASSERT(m_current_writer == &w);", 208);

    MOXIDOM_Document request;
    w.writeEnvelope(envelope(request, "kept writer"));
    session->closeRequest(w);
    CaughtFailure g = CaughtFailure::from([&] { session->closeRequest(w); });
    expectAssertion(g, "MOX_ASSERT(m_current_writer == &w);", 208);
    MOXIDOM_Document response;
    session->getResponse(response);
    EXPECT_EQ("kept writer", responseText(response));
}

// A second openResponse for one request is refused, and so is closing a foreign reader.
TEST_F(SessionCycle, OneReaderPerRequest) {
    MOXIDOM_Document request;
    MOXIDOM_Element env = envelope(request, "one response");
    session->sendRequest(env);
    TALVEXMessageReader& r = session->openResponse();
    CaughtFailure f = CaughtFailure::from([&] { session->openResponse(); });
    expectIllegalState(f, "TALVEXSessionImp::openResponse - no request was sent", 229);
    TALVEXMessageReaderImp foreign(0, nullptr);
    CaughtFailure g = CaughtFailure::from([&] { session->closeResponse(foreign); });
    expectAssertion(g, "MOX_ASSERT(m_current_reader == &r);", 249);

    MOXIDOM_Document response;
    r.getEnvelope(response);
    EXPECT_EQ("one response", responseText(response));
    session->closeResponse(r);
    EXPECT_EQ("next", roundTrip("next"));
}

TEST_F(SessionCycle, HeadersGoWithEveryLaterRequestUntilRemoved) {
    endpoint.watchHeader("x-trace");
    endpoint.watchHeader("x-other");
    session->setHeader("X-Trace", "one");
    roundTrip("a");
    EXPECT_EQ("one", endpoint.lastRequest().header("x-trace"));
    roundTrip("b");
    EXPECT_EQ("one", endpoint.lastRequest().header("x-trace"));

    session->setHeader("X-Trace", "two");
    session->setHeader("X-Other", "o");
    roundTrip("c");
    SoapEchoEndpoint::SeenRequest seen = endpoint.lastRequest();
    EXPECT_EQ("two", seen.header("x-trace")) << "one value per name";
    EXPECT_EQ("o", seen.header("x-other"));
    EXPECT_NE(std::string::npos, seen.head().find("Content-ID: envelope\r\nX-Other: o\r\nX-Trace: two\r\n"))
        << seen.head();

    session->removeHeader("X-Trace");
    session->removeHeader("never-set");
    roundTrip("d");
    EXPECT_FALSE(endpoint.lastRequest().has("x-trace"));
    EXPECT_EQ("o", endpoint.lastRequest().header("x-other"));

    session->removeHeader("x-other");
    roundTrip("e");
    EXPECT_EQ("o", endpoint.lastRequest().header("x-other")) << "names are compared byte by byte";

    session->setHeader("X-Trace", "three");
    session->clearHeaders();
    roundTrip("f");
    EXPECT_FALSE(endpoint.lastRequest().has("x-trace"));
    EXPECT_FALSE(endpoint.lastRequest().has("x-other"));

    // A header changed while a writer is open reaches only later requests.
    session->setHeader("X-Other", "e");
    TALVEXMessageWriter& w = session->openRequest(0);
    session->setHeader("X-Trace", "l");
    session->removeHeader("X-Other");
    MOXIDOM_Document request;
    w.writeEnvelope(envelope(request, "open writer"));
    session->closeRequest(w);
    MOXIDOM_Document response;
    session->getResponse(response);
    EXPECT_FALSE(endpoint.lastRequest().has("x-trace"));
    EXPECT_EQ("e", endpoint.lastRequest().header("x-other"));
    roundTrip("later");
    EXPECT_EQ("l", endpoint.lastRequest().header("x-trace"));
    EXPECT_FALSE(endpoint.lastRequest().has("x-other"));
}

TEST_F(SessionCycle, EchoTracesTheConnectionUntilStopped) {
    const std::string path = tempPath("trace");
    std::remove(path.c_str());
    session->echo(path.c_str());
    roundTrip("traced");
    session->echo(nullptr);
    const std::string traced = fileText(path);
    EXPECT_NE(std::string::npos, traced.find("\n<write["));
    EXPECT_NE(std::string::npos, traced.find("\n<read["));
    EXPECT_NE(std::string::npos, traced.find("POST /svc HTTP/1.1\r\n"));
    EXPECT_NE(std::string::npos, traced.find("traced</e:echo>"));

    roundTrip("not traced");
    EXPECT_EQ(traced, fileText(path)) << "echo(null) stops tracing";

    session->echo(path.c_str(), "wb");
    roundTrip("fresh");
    const std::string fresh = fileText(path);
    EXPECT_EQ(std::string::npos, fresh.find("traced</e:echo>")) << "mode wb starts the file again";
    EXPECT_NE(std::string::npos, fresh.find("fresh</e:echo>"));
    session->echo(nullptr, nullptr);
    std::remove(path.c_str());
}

TEST_F(SessionCycle, AfterCloseSessionEchoDoesNothingAndTheCycleIsRefused) {
    EXPECT_EQ("before", roundTrip("before"));
    session->closeSession();
    EXPECT_EQ(nullptr, session->getSessionSocket());
    EXPECT_TRUE(endpoint.waitForConnectionsEnded(1)) << "closing the session ends the connection";

    const std::string path = tempPath("closed");
    std::remove(path.c_str());
    EXPECT_FALSE(CaughtFailure::from([&] { session->echo(path.c_str()); }).thrown());
    EXPECT_FALSE(CaughtFailure::from([&] { session->echo(path.c_str(), "wb"); }).thrown());
    EXPECT_FALSE(CaughtFailure::from([&] { session->echo(nullptr); }).thrown());
    EXPECT_NE(0, ::access(path.c_str(), F_OK)) << "no trace file was created";

    CaughtFailure open = CaughtFailure::from([&] { session->openResponse(); });
    expectAssertion(open, "MOX_ASSERT(m_session_sock);", 224);
    CaughtFailure reconnect = CaughtFailure::from([&] { session->reconnect(1); });
    expectAssertion(reconnect, "MOX_ASSERT(m_session_sock != NULL);", 84);

    // The writer refuses the missing socket; the session adds its entry.
    CaughtFailure request = CaughtFailure::from([&] { session->openRequest(0); });
    EXPECT_EQ("MOXAssertError", request.name());
    EXPECT_EQ("MOX_ASSERT(m_sock);", request.text());
    ASSERT_FALSE(request.trace().empty());
    EXPECT_EQ("TALVEXMessageWriterImp", request.origin().unit);
    EXPECT_EQ("TALVEXSessionImp", request.trace().back().unit);
    EXPECT_EQ(199, request.trace().back().line);
    EXPECT_EQ("TALVEXSessionImp::openRequest", request.trace().back().function);
    EXPECT_EQ("MOX_RETHROW", request.trace().back().kind);

    session->closeSession();  // a second close does nothing
    EXPECT_EQ(nullptr, session->getSessionSocket());
}

TEST_F(SessionCycle, FailedGetResponseLeavesTheReaderOpenUntilReconnect) {
    SoapEchoEndpoint::Options broken;
    broken.body = "<soapenv:Envelope><unclosed>";
    endpoint.setOptions(broken);
    CaughtFailure f = CaughtFailure::from([&] { roundTrip("broken answer"); });
    EXPECT_EQ("TALVEXException", f.name()) << f.describeTrace();
    EXPECT_EQ(16, f.code());
    EXPECT_EQ("TALVEXMessageReaderImp::getEnvelope", f.origin().function);

    // The next request is refused before anything goes out.
    endpoint.setOptions(SoapEchoEndpoint::Options());
    expectReconnectRequired(CaughtFailure::from([&] { roundTrip("second"); }));
    EXPECT_EQ(1u, endpoint.requestCount());

    session->reconnect(10);
    EXPECT_EQ("recovered", roundTrip("recovered"));
    EXPECT_EQ(2, endpoint.accepted());
}

TEST_F(SessionCycle, FailedSendRequestLeavesTheWriterOpenUntilReconnect) {
    MOXIDOM_Document request;
    MOXIDOM_Element env = envelope(request, "cannot be written");
    // A comment holding "--" cannot be serialised.
    env.appendChild(request.createComment("a -- b"));
    CaughtFailure f = CaughtFailure::from([&] { session->sendRequest(env); });
    ASSERT_TRUE(f.thrown());
    expectReconnectRequired(CaughtFailure::from([&] { session->openRequest(0); }));

    session->reconnect(10);
    EXPECT_EQ("recovered", roundTrip("recovered"));
    // A streamed request whose close fails (its envelope left open) fails the cycle too.
    TALVEXMessageWriter& w = session->openRequest(1);
    w.openEnvelope();
    ASSERT_TRUE(CaughtFailure::from([&] { session->closeRequest(w); }).thrown());
    expectReconnectRequired(CaughtFailure::from([&] { session->openRequest(0); }));
}

TEST_F(SessionCycle, DeletingTheSessionMidCycleEndsTheConnection) {
    MOXIDOM_Document request;
    MOXIDOM_Element env = envelope(request, std::string(50000, 'w'));
    session->sendRequest(env);
    TALVEXMessageReader& r = session->openResponse();
    char buf[16];
    r.openEnvelope().read(buf, sizeof buf);
    session->openRequest(0);  // a writer is open too
    session.reset();
    EXPECT_TRUE(endpoint.waitForConnectionsEnded(1));
}

// Session headers of a request with attachments reach its HTTP head, as those
// of a plain request do (a Host replaces the connection's), and not its parts.
TEST_F(SessionCycle, MultipartRequestCarriesTheSessionHeadersInItsHead) {
    session->setHeader("Host", "part.example");
    session->setHeader("Authorization", "Basic dGFsdmV4OnNlY3JldA==");
    TALVEXMessageWriter& w = session->openRequest(1);
    const std::string xml = envelopeText("multipart host");
    PNXOutputStream& out = w.openEnvelope();
    out.write(xml.data(), static_cast<unsigned>(xml.size()));
    w.closeEnvelope(out);
    w.writeAttachment("text/plain", nullptr, "a", 1, "a-1");
    session->closeRequest(w);
    MOXIDOM_Document response;
    session->getResponse(response);
    EXPECT_EQ("multipart host", responseText(response));
    SoapEchoEndpoint::SeenRequest seen = endpoint.lastRequest();
    EXPECT_EQ("part.example", seen.header("host"));
    EXPECT_NE(std::string::npos, seen.head().find("\r\nAuthorization: Basic dGFsdmV4OnNlY3JldA==\r\n")) << seen.head();
    EXPECT_EQ(seen.raw.find("Authorization"), seen.raw.rfind("Authorization")) << "not on the parts";
    EXPECT_EQ(seen.raw.find("Host:"), seen.raw.rfind("Host:")) << seen.head();
}

namespace {
// A response that promises more than it sends, from a peer that then stays silent.
std::string stalledResponse() {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=UTF-8\r\nContent-Length: 100000\r\n\r\n"
           "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">";
}

long millisecondsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}
}  // namespace

// Dropping a cycle (closeSession or reconnect) closes the connection first:
// the open reader is not left waiting for the rest of a response that a
// silent peer never sends.
TEST_F(SessionCycle, CloseSessionAndReconnectDoNotWaitForAStalledResponse) {
    for (bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect ? "reconnect" : "closeSession");
        if (reconnect) session.reset(toolkit.getSession("127.0.0.1", endpoint.port(), "/svc", nullptr, 5));
        SoapEchoEndpoint::Options stalling;
        stalling.rawResponse = stalledResponse();
        endpoint.setOptions(stalling);
        MOXIDOM_Document request;
        MOXIDOM_Element env = envelope(request, "stall");
        session->sendRequest(env);
        TALVEXMessageReader& r = session->openResponse();
        char buf[8];
        ASSERT_NE(PNX_EOF, r.openEnvelope().read(buf, sizeof buf));
        endpoint.setOptions(SoapEchoEndpoint::Options());
        const auto start = std::chrono::steady_clock::now();
        if (reconnect) {
            session->reconnect(10);
        } else {
            session->closeSession();
        }
        EXPECT_LT(millisecondsSince(start), 2000);
        EXPECT_TRUE(endpoint.waitForConnectionsEnded(reconnect ? 2 : 1));
    }
    EXPECT_EQ("after the stall", roundTrip("after the stall"));
    EXPECT_EQ(3, endpoint.accepted());
}

TEST_F(SessionCycle, BodyRunningToTheEndOfTheConnectionIsReadWhole) {
    SoapEchoEndpoint::Options toTheEnd;
    toTheEnd.rawResponse = "HTTP/1.0 200 OK\r\nContent-Type: text/xml; charset=UTF-8\r\n\r\n" +
                           envelopeText(std::string(30000, 'e') + " to the end");
    toTheEnd.closeAfterResponse = true;
    endpoint.setOptions(toTheEnd);
    EXPECT_EQ(std::string(30000, 'e') + " to the end", roundTrip("ignored"));
    session->reconnect(10);
    endpoint.setOptions(SoapEchoEndpoint::Options());
    EXPECT_EQ("framed again", roundTrip("framed again"));
}

// The envelope is complete but the rest of the response never comes: the
// drain runs under the caller's time limit, gives up by ending the connection,
// and the session asks for a reconnect instead of reading on from a connection
// whose position is unknown.
TEST_F(SessionCycle, DrainThatCannotFinishEndsTheConnection) {
    const std::string xml = envelopeText("drained");
    char size[16];
    std::snprintf(size, sizeof size, "%zx", xml.size());
    SoapEchoEndpoint::Options silentTrailer;
    silentTrailer.rawResponse = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                std::string(size) + "\r\n" + xml + "\r\n0\r\nX-Checksum: 1\r\n";
    endpoint.setOptions(silentTrailer);
    session->getSessionSocket()->getInputStream()->setTimeout(1);
    EXPECT_EQ("drained", roundTrip("ignored"));
    EXPECT_TRUE(endpoint.waitForConnectionsEnded(1));
    expectReconnectRequired(CaughtFailure::from([&] { roundTrip("refused"); }));

    endpoint.setOptions(SoapEchoEndpoint::Options());
    session->reconnect(10);
    EXPECT_EQ("recovered", roundTrip("recovered"));
}

namespace {
std::string answer(const std::string& status, const std::string& type, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\n" + (type.empty() ? "" : "Content-Type: " + type + "\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
}  // namespace

// What the server said reaches the caller: an error page keeps error 16 and
// adds the status, and an answer sent before the request was read whole (the
// server then closes, so the send fails) is read instead of the send's error.
TEST(SessionAnswer, TheServersAnswerIsReportedRatherThanTheTransport) {
    const std::string faultXml =
        "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body><soapenv:Fault>"
        "<faultcode>soapenv:Client</faultcode><faultstring>request too large</faultstring></soapenv:Fault>"
        "</soapenv:Body></soapenv:Envelope>";
    const std::string nginx502 =
        "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad Gateway</h1>"
        "</center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";
    struct Row {
        const char* name;
        std::string response;  // sent, then the connection is closed
        bool early;            // answered after the request head, the body unread
        std::string said;      // in the response envelope, or else in error 16
    };
    const std::vector<Row> rows = {
        {"500 text/plain", answer("500 Internal Server Error", "text/plain", "internal error"), false,
         "The server answered HTTP 500 Internal Server Error (text/plain)"},
        {"415 without a body", "HTTP/1.1 415 Unsupported Media Type\r\n\r\n", false,
         "The server answered HTTP 415 Unsupported Media Type (no Content-Type)"},
        {"502 from a proxy", answer("502 Bad Gateway", "text/html", nginx502), false,
         "The server answered HTTP 502 Bad Gateway (text/html)"},
        {"early Fault", answer("413 Request Entity Too Large", "text/xml", faultXml), true, "request too large"},
        {"early text", answer("413 Request Entity Too Large", "text/plain", "too large"), true,
         "The server answered HTTP 413 Request Entity Too Large (text/plain)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackServer server([&](int fd) {
            LoopbackServer::readUntil(fd, row.early ? "\r\n\r\n" : "\r\n0\r\n\r\n");
            LoopbackServer::sendAll(fd, row.response);
        });
        TALVEX toolkit;
        toolkit.setUseVLT(0);
        std::unique_ptr<TALVEXSession> session(toolkit.getSession("127.0.0.1", server.port(), "/svc", nullptr, 5));
        ASSERT_NE(nullptr, session);
        // More than the connection's buffers hold, so that the early answer comes mid-send.
        MOXIDOM_Document request, response;
        MOXIDOM_Element env = SessionFixture::envelope(request, std::string(row.early ? 32 << 20 : 10, 'r'));
        CaughtFailure f = CaughtFailure::from([&] { session->doRequest(env, response); });
        if (!f.thrown()) {
            EXPECT_NE(std::string::npos, response.getDocumentElement().getTextContent().find(row.said));
            continue;
        }
        EXPECT_EQ(16, f.code()) << f.name() << "\n" << f.describeTrace();
        ASSERT_EQ(3u, f.messages().size());
        EXPECT_EQ(row.said, f.messages()[2].text);
    }
}
