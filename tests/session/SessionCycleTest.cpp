#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "CaughtFailure.h"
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

    // The writer side is free; the reader of the failed cycle is still open.
    endpoint.setOptions(SoapEchoEndpoint::Options());
    MOXIDOM_Document request;
    MOXIDOM_Element env = envelope(request, "second");
    session->sendRequest(env);
    CaughtFailure open = CaughtFailure::from([&] { session->openResponse(); });
    expectAssertion(open, "MOX_ASSERT(m_current_reader == NULL);", 233);
    CaughtFailure again = CaughtFailure::from([&] { session->openResponse(); });
    expectIllegalState(again, "TALVEXSessionImp::openResponse - no request was sent", 229);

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
    CaughtFailure open = CaughtFailure::from([&] { session->openRequest(0); });
    expectAssertion(open, "MOX_ASSERT(m_current_writer == NULL);", 170);

    session->reconnect(10);
    EXPECT_EQ("recovered", roundTrip("recovered"));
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
