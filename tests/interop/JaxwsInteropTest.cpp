#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ReadAll.h"
#include "http/TALVEXMessageWriterImp.h"
#include "moxhttptools/HTTPHeader.h"
#include "moxidom/MOXIDOM_Document.h"
#include "moxidom/MOXIDOM_Element.h"
#include "talvex/TALVEX.h"

// Sessions against JAX-WS (tests/interop/JaxwsEcho.java), which `make interop`
// starts and names in TALVEX_JAXWS_URL; without it these tests skip.

namespace {
const char kSoap11Ns[] = "http://schemas.xmlsoap.org/soap/envelope/";
const char kSoap12Ns[] = "http://www.w3.org/2003/05/soap-envelope";
const char kServiceNs[] = "urn:talvex:interop";
const char kAuthorization[] = "Basic dGFsdmV4OnNlY3JldA==";

MOXIDOM_Element envelope(MOXIDOM_Document& doc, const char* soapNs, const std::string& operation,
                         const std::string& text) {
    MOXIDOM_Element env = doc.createElementNS(soapNs, "e:Envelope");
    doc.appendChild(env);
    env.appendElementNS(soapNs, "e:Body").appendElementNS(kServiceNs, "t:" + operation).appendText(text);
    return env;
}

std::string echoed(const MOXIDOM_Document& response, const char* soapNs, const char* field) {
    return response.getDocumentElement()
        .getFirstChildElement(soapNs, "Body")
        .getFirstChildElement(kServiceNs, "echoResponse")
        .getFirstChildElement(kServiceNs, field)
        .getTextContent();
}

std::string boundaryOf(const char* contentType) {
    HTTPHeader header;
    header.parse(contentType);
    const char* boundary = header.getAttribute("boundary");
    return boundary != nullptr ? boundary : "";
}

// One request with attachments and its echo.
struct Exchange {
    std::string requestBoundary;
    std::string responseBoundary;
    MOXIDOM_Document response;
    std::vector<std::string> attachments;
};
}  // namespace

class JaxwsInterop : public ::testing::Test {
protected:
    void SetUp() override {
        const char* url = std::getenv("TALVEX_JAXWS_URL");
        if (url == nullptr) GTEST_SKIP() << "the JAX-WS endpoint runs under make interop (TALVEX_JAXWS_URL)";
        m_url = url;
        toolkit.setUseVLT(0);
    }

    void open(const char* path) { session.reset(toolkit.getSession((m_url + path).c_str(), nullptr, 5)); }

    Exchange exchange(MOXIDOM_Element& env, const std::vector<std::string>& attachments) {
        Exchange x;
        TALVEXMessageWriter& w = session->openRequest(1);
        x.requestBoundary = dynamic_cast<TALVEXMessageWriterImp&>(w).getBoundary();
        w.writeEnvelope(env);
        for (size_t i = 0; i < attachments.size(); ++i) {
            const std::string id = "part-" + std::to_string(i);
            w.writeAttachment("application/octet-stream", nullptr, attachments[i].data(),
                              static_cast<unsigned>(attachments[i].size()), id.c_str());
        }
        session->closeRequest(w);
        TALVEXMessageReader& r = session->openResponse();
        r.getEnvelope(x.response);
        EXPECT_STREQ("200", r.getHeader("talvex-status-code"));
        x.responseBoundary = boundaryOf(r.getHeader("content-type"));
        while (r.hasMoreAttachments()) {
            TALVEXAttachmentReader& a = r.openNextAttachment();
            x.attachments.push_back(readAll(a.getInputStream()));
            r.closeAttachment(a);
        }
        session->closeResponse(r);
        return x;
    }

    std::string m_url;
    TALVEX toolkit;
    std::unique_ptr<TALVEXSession> session;
};

// JAX-WS answers 415 to SOAP 1.2 sent as text/xml: the envelope's namespace
// makes it application/soap+xml, with the session's action as its parameter.
TEST_F(JaxwsInterop, Soap12CallAndFault) {
    open("/soap12");
    session->setHeader("SOAPAction", "\"urn:talvex:echo\"");
    MOXIDOM_Document request;
    MOXIDOM_Element env = envelope(request, kSoap12Ns, "echo", "Grüße & <tags>");
    MOXIDOM_Document response;
    session->doRequest(env, response);
    EXPECT_EQ("application/soap+xml; charset=UTF-8; action=\"urn:talvex:echo\"",
              echoed(response, kSoap12Ns, "contentType"));
    EXPECT_EQ("", echoed(response, kSoap12Ns, "soapAction"));
    EXPECT_EQ("Grüße & <tags>", echoed(response, kSoap12Ns, "text"));

    MOXIDOM_Document faultRequest;
    MOXIDOM_Element faulty = envelope(faultRequest, kSoap12Ns, "fault", "refused on purpose");
    session->sendRequest(faulty);
    TALVEXMessageReader& r = session->openResponse();
    MOXIDOM_Document fault;
    r.getEnvelope(fault);
    EXPECT_STREQ("500", r.getHeader("talvex-status-code"));
    session->closeResponse(r);
    MOXIDOM_Element f = fault.getDocumentElement().getFirstChildElement(kSoap12Ns, "Body").getFirstChildElement(
        kSoap12Ns, "Fault");
    const std::string code = f.getFirstChildElement(kSoap12Ns, "Code").getFirstChildElement(kSoap12Ns, "Value")
                                 .getTextContent();
    EXPECT_EQ(":Sender", code.substr(code.find(':')));
    EXPECT_EQ("refused on purpose",
              f.getFirstChildElement(kSoap12Ns, "Reason").getFirstChildElement(kSoap12Ns, "Text").getTextContent());
}

// Attachments that hold the previous message's delimiter line, and every
// delimiter the reader has met (the fixed boundary of earlier releases, the
// previous request's and the previous response's), come back byte for byte;
// the session's credentials reach the HTTP head.
TEST_F(JaxwsInterop, AttachmentsHoldingDelimitersRoundTrip) {
    for (const char* soapNs : {kSoap11Ns, kSoap12Ns}) {
        SCOPED_TRACE(soapNs);
        open(soapNs == kSoap11Ns ? "/soap11" : "/soap12");
        session->setHeader("Authorization", kAuthorization);
        MOXIDOM_Document request;
        MOXIDOM_Element env = envelope(request, soapNs, "echo", "attachments");

        const Exchange first = exchange(env, {"a first attachment"});
        EXPECT_EQ(std::vector<std::string>{"a first attachment"}, first.attachments);
        EXPECT_EQ(kAuthorization, echoed(first.response, soapNs, "authorization"));
        const std::string rootType = soapNs == kSoap11Ns ? "type=\"text/xml\"" : "type=\"application/soap+xml\"";
        EXPECT_NE(std::string::npos, echoed(first.response, soapNs, "contentType").find(rootType));
        ASSERT_FALSE(first.responseBoundary.empty());

        std::string every = "--=_=vorna-mp-boundary=_=\r\n";
        for (const std::string& b : {std::string("=_=vorna-mp-boundary=_="), first.requestBoundary,
                                     first.responseBoundary})
            every += "data\r\n--" + b + "\r\nContent-ID: x\r\n\r\nmore\r\n--" + b + "--\r\n";
        const std::vector<std::string> tricky = {
            "trace:\r\n--" + first.requestBoundary + "\r\nrest of the trace\r\n", every};
        const Exchange second = exchange(env, tricky);
        EXPECT_NE(first.requestBoundary, second.requestBoundary);
        // JAX-WS keeps attachments in no particular order.
        std::vector<std::string> sent = tricky, received = second.attachments;
        std::sort(sent.begin(), sent.end());
        std::sort(received.begin(), received.end());
        EXPECT_TRUE(sent == received) << "the attachments came back split or changed";
    }
}
