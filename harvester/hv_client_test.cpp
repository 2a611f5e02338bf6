/*
 * Exercises the catalogue client against a loopback HTTP server that answers fixed XML per request
 * path, and also checks URL building and text escaping that need no server. The fixture
 * initialises a client on the loopback host, records log lines and scripts the message box, so
 * each test can check return statuses, the parsed items or image description, and which dialogs
 * were shown with what text. An answer is registered for a full request path before the call that
 * fetches it, and registering the same path again replaces the earlier answer.
 */
#include "hv_client.h"

#include "hv_loopback_testing.h"
#include "hv_testing.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Halcyra;
using hvtest::Answer;
using hvtest::LoopbackServer;
using hvtest::RecordingWriter;
using hvtest::ScriptedMessageBox;

namespace {

// Path and fixed query that every browse request starts with; the answer keys below append the
// encoded cat, folder or item parameters to it.
const std::string kBrowse = "/halcyra/pixd/browse?style=none";

std::string list(const std::string& type, const std::string& items)
{
    return "<?xml version=\"1.0\"?>\n<ContentList type=\"" + type + "\">\n" + items + "</ContentList>\n";
}

class ClientTest : public ::testing::Test {
protected:
    // Every fixture test needs initialize to return 0; the scripted box is attached afterwards so
    // parse errors in every test are recorded by it.
    void SetUp() override
    {
        hvtest::clearProxies();
        ASSERT_EQ(client.initialize(server.hostText().c_str(), 0, &log), 0);
        client.setMessageBox(&boxes);
    }
    // Each item description case registers its own item path in catalogue c, so no row can be
    // answered by an earlier row's registration.
    void answerInfo(const std::string& item, const std::string& attributes)
    {
        server.answer(kBrowse + "&cat=c&item=" + item, Answer::xml("<Image " + attributes + "/>"));
    }

    // Members are destroyed in reverse order, so client is destroyed first, before the box, writer
    // and server it was given pointers to.
    LoopbackServer server;
    RecordingWriter log;
    ScriptedMessageBox boxes;
    HCCSClient client;
};

// The second initialize is refused with 1 and the first host text stays, as the expected base URL
// shows.
TEST(ClientUrlTest, BrowseUrlsAndEncoding)
{
    hvtest::clearProxies();
    HCCSClient client;
    ASSERT_EQ(client.initialize("host:8080", 0, nullptr), 0);
    EXPECT_EQ(client.initialize("other", 0, nullptr), 1) << "second initialisation";
    const std::string base = "http://host:8080/halcyra/pixd/browse?style=none";
    // The rows show the parameter rules: folder is dropped when an item is given, page (0 or
    // above) follows the item, and props comes last. Query values escape space, &, =, ?, #, %, +
    // and control bytes, keep / and ', and percent-encode each UTF-8 byte.
    const struct {
        const char *cat, *folder, *item;
        int32_t page;
        const char* props;
        std::string url;
    } cases[] = {
        {nullptr, nullptr, nullptr, -1, nullptr, base},
        {"c", "f", "i", -1, nullptr, base + "&cat=c&item=i"},
        {"c", "f", nullptr, -1, nullptr, base + "&cat=c&folder=f"},
        {"c", nullptr, "i", 3, nullptr, base + "&cat=c&item=i&page=3"},
        {"c", nullptr, "i", 0, "p", base + "&cat=c&item=i&page=0&props=p"},
        {nullptr, "f", nullptr, -1, "p q", base + "&props=p%20q"},
        {"a b&c=d?e#f", "/x/y%z", nullptr, -1, nullptr, base + "&cat=a%20b%26c%3Dd%3Fe%23f&folder=/x/y%25z"},
        {"\xC3\xA9t\xC3\xA9", "/l'eau+\t\x7F", nullptr, -1, nullptr,
         base + "&cat=%C3%A9t%C3%A9&folder=/l'eau%2B%09%7F"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client.browseUrl(c.cat, c.folder, c.item, c.page, c.props), c.url);
}

// urlEncode leaves the structural characters :, /, ?, = and & and the control byte 0x01 untouched.
// escapeControls keeps é, shows the C1 character U+0085 (bytes C2 85) as the single escape \x85,
// and shows the newline as \x0A.
TEST(ClientUrlTest, WholeUrlEncodingAndShownText)
{
    EXPECT_EQ(urlEncode("http://h/a b?c=\"d\"&e#%+<>[\\]^`{|}~\xC3\xA9\x01/:"),
              "http://h/a%20b?c=%22d%22&e%23%25%2B%3C%3E%5B%5C%5D%5E%60%7B%7C%7D%7E%C3%A9\x01/:");
    EXPECT_EQ(escapeControls("a\x01" "b\x7F" "c\xC2\x85" "d\xC3\xA9\n"), "a\\x01b\\x7Fc\\x85d\xC3\xA9\\x0A");
    // Bytes outside well-formed UTF-8 are escaped one by one; the rest stays.
    const struct {
        std::string text, shown;
    } cases[] = {
        {"\xFF", "\\xFF"},
        {"a\xC3", "a\\xC3"},                                     // cut sequence
        {"\xC3(\xE2\x82\xAC", "\\xC3(\xE2\x82\xAC"},            // lead byte without its tail
        {"\xC0\xAF", "\\xC0\\xAF"},                               // overlong '/'
        {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},                     // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                     // surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},           // above U+10FFFF
        {"\xF0\x9F\x97\xBA\xC2\xA0", "\xF0\x9F\x97\xBA\xC2\xA0"}, // four bytes, NBSP
        {"\x80", "\\x80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escapeControls(c.text), c.shown) << c.shown;
}

// A client that was never initialised has no connection, so every request returns 1 without
// downloading, even with a null catalogue.
TEST(ClientUrlTest, NoConnectionGivesOne)
{
    HCCSClient client;
    HvItemList items;
    ImageInfo info;
    EXPECT_EQ(client.getCatalogs(items), 1);
    EXPECT_EQ(client.getImages("c", "/", items), 1);
    EXPECT_EQ(client.getItemInfo("c", "/i", info), 1);
    EXPECT_EQ(client.getItemInfo(nullptr, "/i", info), 1);
}

// The catalogue answer holds three Item elements and one Other. All three Items are kept in order,
// the one without a name gets an empty name, and the name also stays among the attributes.
TEST_F(ClientTest, ListsCollectItemsOfTheWantedTypeOnly)
{
    server.answer(kBrowse, Answer::xml(list("catalog", "<Item name=\"one\" georgn=\"1,2,3,4\"/><Item/>"
                                                       "<Other name=\"x\"/><Item name=\"two\"/>") +
                                       ""));
    // For this folder answer the test expects only a.tif as image and f as folder: items in the
    // untyped list, outside any list and in the later image list are not collected.
    server.answer(kBrowse + "&cat=c&folder=/",
                  Answer::xml("<R><ContentList type=\"folder\"><Item name=\"f\"/></ContentList>"
                              "<ContentList><Item name=\"untyped\"/></ContentList>"
                              "<ContentList type=\"image\"><Item name=\"a.tif\"/></ContentList>"
                              "<Item name=\"after\"/><ContentList type=\"image\"><Item name=\"b\"/></ContentList></R>"));
    HvItemList items;
    ASSERT_EQ(client.getCatalogs(items), 0);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].name, "one");
    EXPECT_TRUE(items[0].has("georgn"));
    EXPECT_EQ(items[0].attributes.at("name"), "one");
    EXPECT_EQ(items[1].name, "");
    EXPECT_EQ(items[2].name, "two");
    EXPECT_FALSE(items[2].has("georgn"));

    // The same list is reused; each call leaves only that call's items in it, so the size goes
    // from 3 to 1.
    ASSERT_EQ(client.getImages("c", "/", items), 0);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "a.tif");
    ASSERT_EQ(client.getSubfolders("c", "/", items), 0);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "f");
    // Registering the path again replaces its answer; a list typed "Image" yields no images
    // because "image" is wanted.
    server.answer(kBrowse + "&cat=c&folder=/", Answer::xml(list("Image", "<Item name=\"x\"/>")));
    ASSERT_EQ(client.getImages("c", "/", items), 0);
    EXPECT_TRUE(items.empty()) << "type compared case-sensitively";
    EXPECT_TRUE(boxes.shown().empty());
}

// Every malformed list fails with 1 and shows where the parser stopped.
TEST_F(ClientTest, MalformedListsFail)
{
    // Sixty items of about 36 bytes make the list longer than 2048 bytes, which the assertion
    // checks, so both cuts below leave the document unfinished.
    std::string longList = list("image", [] {
        std::string items;
        for (int i = 0; i < 60; ++i)
            items += "<Item name=\"image number " + std::to_string(i) + ".tif\" />\n";
        return items;
    }());
    ASSERT_GT(longList.size(), 2048u);
    std::string twentyFour;
    for (int i = 0; i < 22; ++i)
        twentyFour += "<Item name=\"n\"/>\n";
    // An empty expected error is found in any text, so the two cut cases only check that parsing
    // fails and a dialog is shown.
    const struct {
        const char* what;
        std::string body;
        std::string error;
    } cases[] = {
        {"unclosed", list("image", "<Item name=\"a\">"), "mismatched tag line#3"},
        {"cut at 1024", longList.substr(0, 1024), ""},
        {"cut at 2048", longList.substr(0, 2048), ""},
        {"empty", "", "no element found line#1"},
        {"html error page", "<html><body>oops</body>", "no element found line#1"},
        {"line 25", list("image", twentyFour + "<Item name=\"a\"></Wrong>"), " line#25"},
    };
    // All three list calls fetch one of the two paths registered here, and each shows one Parse
    // Error box, so every case adds three boxes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.answer(kBrowse, Answer::xml(c.body));
        server.answer(kBrowse + "&cat=c&folder=/", Answer::xml(c.body));
        const size_t before = boxes.shown().size();
        HvItemList items;
        EXPECT_EQ(client.getCatalogs(items), kHvMalformedAnswer);
        EXPECT_EQ(client.getImages("c", "/", items), kHvMalformedAnswer);
        EXPECT_EQ(client.getSubfolders("c", "/", items), kHvMalformedAnswer);
        const auto shown = boxes.shown();
        ASSERT_EQ(shown.size(), before + 3);
        EXPECT_EQ(shown.back().caption, "Parse Error");
        EXPECT_EQ(shown.back().style, HV_MB_OK | HV_MB_ICONEXCLAMATION);
        EXPECT_NE(shown.back().text.find(c.error), std::string::npos) << shown.back().text;
    }
}

// A 404 with a valid list body still fails with the connection's status, leaves the list empty and
// shows no dialog; the third and fourth level-7 log entries show the requested and the encoded
// URL.
TEST_F(ClientTest, TransferFailuresPassThrough)
{
    server.answer(kBrowse, Answer::withStatus(404, list("catalog", "<Item name=\"a\"/>")));
    HvItemList items;
    EXPECT_EQ(client.getCatalogs(items), curlStatus(22));
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(boxes.shown().empty());
    const auto traces = log.at(7);
    ASSERT_GE(traces.size(), 4u);
    EXPECT_EQ(traces[2], "HCCSClient preparing to download http://" + server.hostText() + kBrowse + "...");
    EXPECT_EQ(traces[3], "HCCSClient - encoded url is http://" + server.hostText() + kBrowse);
}

// The rows cover numlevels turned into magnifications, a type cut to 15 characters to fit its
// 16-byte buffer, out-of-range numbers read as 0, and georgn rejected for NaN, infinity, three
// numbers, a zero extent, an extent that overflows (1e308 minus -1e308 is infinite) or a missing
// height.
TEST_F(ClientTest, ItemDescriptionFields)
{
    // Worked rows: georgn 100,200,300,150 on 200 by 100 pixels gives xres (300-100)/200 = 1.0 and
    // yres (150-200)/100 = -0.5. ' 1e1, -2.5,1.2E1,-0.5' on 4 by 4 gives ulx 10, uly -2.5 and both
    // resolutions 2/4 = 0.5. numlevels 5 gives minMag 2^-4 = 0.0625, while 99 stops at 2^-31.
    const struct {
        const char* attributes;
        uint32_t width, height, bits, colorModel, bands;
        double minMag, maxMag;
        const char* type;
        uint32_t size, epsg;
        bool georeferenced;
        double ulx, uly, xres, yres;
    } cases[] = {
        {"width='200' height='100' bitspersample='8' colorspace='RGB' numlevels='5' type='tif' size='99' "
         "georgn='100,200,300,150' srs='EPSG:4326'",
         200, 100, 8, 1, 3, 0.0625, 16.0, "tif", 99, 4326, true, 100, 200, 1.0, -0.5},
        {"width='4' height='4' colorspace='cmyk' numlevels='1' georgn=' 1e1, -2.5,1.2E1,-0.5' srs='32633'",
         4, 4, 0, 3, 4, 1.0, 0.0, "unknown", 0, 32633, true, 10, -2.5, 0.5, 0.5},
        {"width='4' height='4' colorspace='Rgb' srs='EPSG:' georgn='0,0,4,4'", 4, 4, 0, 4, 1, 1.0, 0.0, "unknown",
         0, 0, true, 0, 0, 1, 1},
        {"width='4' height='4' colorspace='rgb' numlevels='99' type='a-very-long-type-name'", 4, 4, 0, 1, 3,
         std::ldexp(1.0, -31), 16.0, "a-very-long-typ", 0, 0, false, 0, 0, 0, 0},
        {"width='99999999999' height='-3' bitspersample='1000' numlevels='-7' size='4294967296' srs='x:2147483648' "
         "georgn='0,0,1,1'",
         0, 0, 0, 0, 0, 1.0, 0.0, "unknown", 0, 0, false, 0, 0, 0, 0},
        {"width='4' height='4' georgn='0,0,nan,4'", 4, 4, 0, 0, 0, 1.0, 0, "unknown", 0, 0, false, 0, 0, 0, 0},
        {"width='4' height='4' georgn='0,0,inf,4'", 4, 4, 0, 0, 0, 1.0, 0, "unknown", 0, 0, false, 0, 0, 0, 0},
        {"width='4' height='4' georgn='0,0,4'", 4, 4, 0, 0, 0, 1.0, 0, "unknown", 0, 0, false, 0, 0, 0, 0},
        {"width='4' height='4' georgn='0,0,0,4'", 4, 4, 0, 0, 0, 1.0, 0, "unknown", 0, 0, false, 0, 0, 0, 0},
        {"width='1' height='1' georgn='-1e308,0,1e308,1'", 1, 1, 0, 0, 0, 1.0, 0, "unknown", 0, 0, false, 0, 0, 0,
         0},
        {"width='4' georgn='0,0,4,4'", 4, 0, 0, 0, 0, 1.0, 0, "unknown", 0, 0, false, 0, 0, 0, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        const std::string item = "/i" + std::to_string(n++);
        answerInfo(item, c.attributes);
        ImageInfo info;
        ASSERT_EQ(client.getItemInfo("c", item.c_str(), info), 0);
        EXPECT_EQ(info.props.size, 104u);
        EXPECT_EQ(info.props.flags, 3u);
        EXPECT_EQ(info.props.width, c.width);
        EXPECT_EQ(info.props.height, c.height);
        EXPECT_EQ(info.props.bitsPerSample, c.bits);
        EXPECT_EQ(info.props.colorModel, c.colorModel);
        EXPECT_EQ(info.props.bands, c.bands);
        EXPECT_EQ(info.props.minMag, c.minMag);
        EXPECT_EQ(info.props.maxMag, c.maxMag);
        EXPECT_STREQ(info.type, c.type);
        EXPECT_EQ(info.size, c.size);
        EXPECT_EQ(info.epsg, c.epsg);
        EXPECT_EQ(info.georeferenced, c.georeferenced);
        EXPECT_EQ(info.domain.ulx, c.ulx);
        EXPECT_EQ(info.domain.uly, c.uly);
        EXPECT_EQ(info.domain.xres, c.xres);
        EXPECT_EQ(info.domain.yres, c.yres);
    }
    // Well-formed descriptions show no dialog, even when some of their values are rejected.
    EXPECT_TRUE(boxes.shown().empty());
}

// Catalogue and item are query-encoded in the request (space %20, & %26, newline %0A). The first
// dialog is answered Cancel and gives 1; the second is answered OK and gives 0, with the width 7
// read before the broken tag. The dialog text shows the item with the newline as \x0A.
TEST_F(ClientTest, UnreadableDescriptionAsksTheUser)
{
    server.answer(kBrowse + "&cat=cat%20%26&item=/a%0Ab", Answer::xml("<Image width='7' height='3'><broken"));
    boxes.script({HV_IDCANCEL, HV_IDOK});
    ImageInfo info;
    EXPECT_EQ(client.getItemInfo("cat &", "/a\nb", info), 1);
    EXPECT_EQ(client.getItemInfo("cat &", "/a\nb", info), 0);
    EXPECT_EQ(info.props.width, 7u) << "kept as far as it was read";
    EXPECT_FALSE(info.georeferenced);
    const auto shown = boxes.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, "Error ");
    EXPECT_EQ(shown[0].style, HV_MB_OKCANCEL | HV_MB_ICONEXCLAMATION);
    EXPECT_EQ(shown[0].text, "There was an error getting information for image \"/a\\x0Ab\" in catalog \"cat &\".\n"
                             "Perhaps the image is corrupt.\n\nPress \"OK\" to continue, or \"Cancel\" to cancel.");
}

} // namespace
