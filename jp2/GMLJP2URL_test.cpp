// GML URLs and input-source factories.
#include "GMLJP2Constants.h"
#include "GMLJP2InputSourceFactory.h"
#include "GMLJP2URL.h"
#include "JPXBox.h"
#include "gmljp2_testing.h"
#include "hcos_testing.h"
#include "hc_crs_testing.h"
#include "hc_log_testing.h"
#include "hc_xmlPlatform.h"

#include <gtest/gtest.h>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/BinInputStream.hpp>

#include <memory>
#include <string>

namespace Halcyra {
namespace {

using testing::logged;
using testing::RecordingLogWriter;

using GMLJP2URLTest = testing::gmljp2::PlatformTest;

std::string opt(const std::optional<std::u16string>& text)
{
    return text ? hcgml::toUTF8(*text) : "<none>";
}

TEST_F(GMLJP2URLTest, ParsesAndRebuilds)
{
    struct Case {
        const char* text;
        GMLJP2URL::Protocol protocol;
        const char* user;
        const char* password;
        const char* host;
        uint32_t port;
        const char* path;
        const char* query;
        const char* fragment;
        const char* rebuilt;
    } cases[] = {
        {"http://u:p@host:8080/a/b?q=1#f", GMLJP2URL::kHTTP, "u", "p", "host", 8080, "/a/b", "q=1", "f",
         "http://u:p@host:8080/a/b?q=1#f"},
        {"GMLJP2://xml/gml.root-instance", GMLJP2URL::kGMLJP2, "<none>", "<none>", "xml", 0, "/gml.root-instance",
         "<none>", "<none>", "gmljp2://xml/gml.root-instance"},
        {"gmljp2:/x", GMLJP2URL::kGMLJP2, "<none>", "<none>", "<none>", 0, "/x", "<none>", "<none>", "gmljp2:///x"},
        {"file:///tmp/a.gml", GMLJP2URL::kFile, "<none>", "<none>", "<none>", 0, "/tmp/a.gml", "<none>", "<none>",
         "file:///tmp/a.gml"},
        {"crsdictionary.gml#crs1", GMLJP2URL::kUnknown, "<none>", "<none>", "<none>", 0, "crsdictionary.gml", "<none>",
         "crs1", "crsdictionary.gml#crs1"},
        {"  ftp://h/p", GMLJP2URL::kFTP, "<none>", "<none>", "h", 0, "/p", "<none>", "<none>", "ftp://h/p"},
        {"http://host#f", GMLJP2URL::kHTTP, "<none>", "<none>", "host", 0, "<none>", "<none>", "f", "http://host#f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        GMLJP2URL url(c.text);
        EXPECT_EQ(url.getProtocol(), c.protocol);
        EXPECT_EQ(opt(url.getUser()), c.user);
        EXPECT_EQ(opt(url.getPassword()), c.password);
        EXPECT_EQ(opt(url.getHost()), c.host);
        EXPECT_EQ(url.getPort(), c.port);
        EXPECT_EQ(opt(url.getPath()), c.path);
        EXPECT_EQ(opt(url.getQuery()), c.query);
        EXPECT_EQ(opt(url.getFragment()), c.fragment);
        EXPECT_EQ(url.getURLTextUTF8(), c.rebuilt);
    }
}

TEST_F(GMLJP2URLTest, MalformedURLsRaiseTheirCode)
{
    struct Case {
        const char* text;
        int32_t code;
    } cases[] = {
        {"", 103},           {"   ", 103},         {"C:/data/a.gml", 103}, {"c:\\data\\a.gml", 103},
        {"http:foo", 104},   {"nntp://x", 101},    {"http://h:8a/", 109},  {"http://h:65536/", 109},
        {"http://h:/", 109}, {"http://h:99999999999/", 109},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            GMLJP2URL url(c.text);
            ADD_FAILURE() << "parsed";
        } catch (const MalformedURLException& e) {
            EXPECT_EQ(e.urlCode(), c.code);
            EXPECT_EQ(std::u16string(e.getType()), u"MalformedURLException");
            EXPECT_NE(e.getMessage(), nullptr);
            std::unique_ptr<MalformedURLException> copy(e.duplicate());
            EXPECT_EQ(copy->urlCode(), c.code);
        }
    }
    EXPECT_EQ(GMLJP2URL("http://h:65535/").getPort(), 65535u);
}

TEST_F(GMLJP2URLTest, ResolvesAgainstABase)
{
    struct Case {
        const char* base;
        const char* relative;
        const char* resolved;
    } cases[] = {
        {"file:///C:/data/a.gml", "b.gml", "file:///C:/data/b.gml"},
        {"http://h/x/y/a.gml", "../b.gml", "http://h/x/b.gml"},
        {"http://h/x/y/a.gml", "./c/./b.gml", "http://h/x/y/c/b.gml"},
        {"gmljp2://xml/crsdictionary.gml", "#crs1", "gmljp2://xml/crsdictionary.gml#crs1"},
        {"http://u:p@h:81/a/b", "c", "http://u:p@h:81/a/c"},
        {"http://h/a/b?q", "http://other/x", "http://other/x"},
        {"http://h/a/b", "", "http://h/a/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.relative);
        if (!*c.relative) {
            EXPECT_THROW(GMLJP2URL(c.base, c.relative), MalformedURLException);
            continue;
        }
        EXPECT_EQ(GMLJP2URL(c.base, c.relative).getURLTextUTF8(), c.resolved);
    }
    try {
        GMLJP2URL url("relative/base.gml", "b.gml");
        ADD_FAILURE() << "resolved against a relative base";
    } catch (const MalformedURLException& e) {
        EXPECT_EQ(e.urlCode(), 107);
    }
    GMLJP2URL url("b.gml");
    EXPECT_THROW(url.makeRelativeTo(u"x/y"), MalformedURLException);
    EXPECT_EQ(*GMLJP2URL("http://h/a/b.xsd").getFileName(), u"b.xsd");
    EXPECT_FALSE(GMLJP2URL("http://h").getFileName());
}

TEST_F(GMLJP2URLTest, RedactsCredentials)
{
    EXPECT_EQ(GMLJP2URL::redact("http://user:secret@host/x"), "http://***@host/x");
    EXPECT_EQ(GMLJP2URL::redact("ftp://user@host"), "ftp://***@host");
    EXPECT_EQ(GMLJP2URL::redact("http://host/a@b"), "http://host/a@b");
    EXPECT_EQ(GMLJP2URL::redact("crsdictionary.gml#crs1"), "crsdictionary.gml#crs1");
    EXPECT_EQ(GMLJP2URL::redact("http://a:b@h/http://c:d@i/x"), "http://***@h/http://***@i/x");
    EXPECT_EQ(GMLJP2URL::redact("//u@"), "//***@");
    EXPECT_EQ(GMLJP2URL::redact("@//"), "@//");
}

// ------------------------------------------------------------ factories

using namespace testing::gmljp2;

const char kDictionary[] = "<gml:Dictionary xmlns:gml=\"http://www.opengis.net/gml\" gml:id=\"d\"/>";

Opened openWithMembers(const std::string& members)
{
    const std::string base = readBytes(testing::dataPath("gmljp2/epsg32610.jp2"));
    return openBytes(withBoxes(base, gmlData(members)));
}

// Reads the whole source; empty when there is none.
std::string contentOf(xercesc::InputSource* source)
{
    std::unique_ptr<xercesc::InputSource> held(source);
    if (!held)
        return std::string();
    std::unique_ptr<xercesc::BinInputStream> stream(held->makeStream());
    std::string out;
    XMLByte buffer[256];
    while (stream) {
        const XMLSize_t got = stream->readBytes(buffer, sizeof buffer);
        if (got == 0)
            break;
        out.append(reinterpret_cast<const char*>(buffer), got);
    }
    return out;
}

TEST_F(GMLJP2URLTest, JPXFactoryServesMembersOfTheFile)
{
    Opened o = openWithMembers(member("gml.root-instance", "<a/>") + member("crsdictionary.gml", kDictionary) +
                               asoc(lbl("uuid.member") + box("uuid", std::string(20, 'u'))));
    ASSERT_EQ(o.openStatus, 0);
    RecordingLogWriter log;
    GMLJPXInputSourceFactory factory(o.manager.get(), &log);
    EXPECT_TRUE(factory.hasGMLData());
    EXPECT_EQ(contentOf(factory.createBaseInputSource()), "<a/>");
    EXPECT_EQ(contentOf(factory.resolveInputSource(u"crsdictionary.gml#crs1")), kDictionary);
    EXPECT_EQ(contentOf(factory.createRelativeInputSource(u"gmljp2://xml/crsdictionary.gml")), kDictionary);
    EXPECT_EQ(factory.resolveInputSource(u"gmljp2://xml/no.such.label"), nullptr);
    EXPECT_TRUE(logged(log, "could not locate labeled ASOC box(no.such.label)"));
    EXPECT_EQ(factory.resolveInputSource(u"uuid.member"), nullptr);
    EXPECT_TRUE(logged(log, "Second box of ASOC box with label uuid.member is not XML box"));
    EXPECT_EQ(factory.resolveInputSource(nullptr), nullptr);

    factory.setBaseURI(nullptr, u"crsdictionary.gml");
    EXPECT_EQ(factory.getBaseURI(), u"gmljp2://xml/crsdictionary.gml");
    factory.setBaseURI(u"other.gml#x");
    EXPECT_EQ(factory.getBaseURI(), u"gmljp2://xml/other.gml#x");
    EXPECT_EQ(factory.createBaseInputSource(), nullptr);
    factory.setBaseURI(u"gmljp2://xml/crsdictionary.gml#crs1");
    EXPECT_EQ(contentOf(factory.createBaseInputSource()), kDictionary);
}

// Files and hosts named by the file are refused, and the log never shows
// credentials.
TEST_F(GMLJP2URLTest, OutsideReferencesNeedTheSetting)
{
    hcos::testing::TempDir dir;
    hcos::testing::writeFile(dir / "dict.gml", kDictionary);
    Opened o = openWithMembers(member("gml.root-instance", "<a/>"));
    ASSERT_EQ(o.openStatus, 0);
    RecordingLogWriter log;
    GMLJPXInputSourceFactory factory(o.manager.get(), &log);
    const std::u16string file = hcgml::fromUTF8("file://" + dir / "dict.gml");
    EXPECT_EQ(factory.resolveInputSource(file.c_str()), nullptr);
    EXPECT_EQ(factory.resolveInputSource(u"http://user:secret@127.0.0.1:9/x.gml"), nullptr);
    EXPECT_TRUE(logged(log, "outside reference refused"));
    for (const auto& line : log.lines())
        EXPECT_EQ(line.second.find("secret"), std::string::npos) << line.second;

    // The URI factory with outside access reads local files; "file:///"
    // keeps the path's leading '/'.
    URIInputSourceFactory open(nullptr, true);
    open.setBaseURI(file.c_str());
    EXPECT_EQ(contentOf(open.createBaseInputSource()), kDictionary);
    EXPECT_EQ(contentOf(open.resolveInputSource(file.c_str())), kDictionary);
    URIInputSourceFactory closed;
    closed.setBaseURI(file.c_str());
    EXPECT_EQ(closed.createBaseInputSource(), nullptr);
}

TEST_F(GMLJP2URLTest, URIFactoryBaseFollowsRelativeReferences)
{
    URIInputSourceFactory factory;
    factory.setBaseURI(u"http://h/x/root.gml");
    factory.setBaseURI(u"dict.gml#crs1");
    EXPECT_EQ(factory.getBaseURI(), u"http://h/x/dict.gml#crs1");
    factory.setBaseURI(u"relative/only.gml");
    factory.setBaseURI(u"again.gml");
    EXPECT_EQ(factory.getBaseURI(), u"http://h/x/relative/again.gml");
    factory.setBaseURI(u"nntp://bad");
    EXPECT_EQ(factory.getBaseURI(), u"nntp://bad");
    factory.setBaseURI(u"again.gml");
    EXPECT_EQ(factory.getBaseURI(), u"again.gml");
}

}  // namespace
}  // namespace Halcyra
