// The plug-in kit's pieces that the plug-in relies on, and the driver's AXL
// reading.
#include "ims_driver.h"
#include "ims_sdk.h"

#include "hcos_testing.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using hcos::testing::TempDir;
using hcos::testing::writeFile;

namespace {

// Walks the browser as a plug-in does, calling first and then next until false, and collects each
// name's UTF-8 form.
std::vector<std::string> browse(const std::string& directory, const char16_t* mask)
{
    ImsDirectoryBrowser browser(ImsUString::fromUtf8(directory.c_str()), ImsUString(mask));
    std::vector<std::string> names;
    ImsUString name;
    for (bool more = browser.first(name); more; more = browser.next(name))
        names.push_back(name.narrow());
    return names;
}

// A dataset that only has a name.
class NamedDataset final : public ImsCounted<IImsDataset> {
public:
    explicit NamedDataset(const char* name) : m_name(ImsUString::fromUtf8(name)) {}
    void addDataListener(IImsObject*) override {}
    void removeDataListener(IImsObject*) override {}
    const ImsUString& getName() override { return m_name; }
    // Exposes the atomic count so the test can check the references the collection takes and
    // drops.
    long count() const { return m_ref; }

private:
    ImsUString m_name;
};

} // namespace

// Matching regular files, links and dangling links are listed. 'folder.qrv', 'a.qrv.bak', 'x.qrvx'
// and 'qrv' are not. Byte order puts '.qrv' and 'C.QRV' before the lower-case names.
TEST(ImsKit, DirectoryBrowserListsMatchingFilesInNameOrder)
{
    TempDir dir;
    for (const char* name : {"b.qrv", "a.qrv", "C.QRV", "a.qrv.bak", "x.qrvx", "qrv", ".qrv", "caf\xC3\xA9.qrv"})
        writeFile(dir / name, "x");
    ASSERT_EQ(::mkdir((dir / "folder.qrv").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((dir / "b.qrv").c_str(), (dir / "link.qrv").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "missing").c_str(), (dir / "dangling.qrv").c_str()), 0);
    EXPECT_EQ(browse(dir.path(), u"*.qrv"),
              (std::vector<std::string>{".qrv", "C.QRV", "a.qrv", "b.qrv", "caf\xC3\xA9.qrv", "dangling.qrv",
                                        "link.qrv"}));
    // '?' takes exactly one character and letters fold. So 'C.QRV', 'a.qrv' and 'b.qrv' match,
    // while '.qrv' does not: its '.' is used up by '?'.
    EXPECT_EQ(browse(dir.path(), u"?.QRV"), (std::vector<std::string>{"C.QRV", "a.qrv", "b.qrv"}));
    // A missing path and a regular file both fail to open and so list nothing.
    EXPECT_TRUE(browse(dir / "none", u"*.qrv").empty());
    EXPECT_TRUE(browse(dir / "a.qrv", u"*").empty());
    // Only a folder listed to its end gives no error.
    const auto errorOf = [](const std::string& path) {
        return ImsDirectoryBrowser(ImsUString::fromUtf8(path.c_str()), ImsUString(u"*")).error();
    };
    EXPECT_EQ(errorOf(dir.path()), 0);
    // The error is the errno of the failed open: ENOENT for a missing path, ENOTDIR for a file.
    EXPECT_EQ(errorOf(dir / "none"), ENOENT);
    EXPECT_EQ(errorOf(dir / "a.qrv"), ENOTDIR);
}

TEST(ImsKit, StringsPathsAndElements)
{
    ImsUString path(u"C:\\maps\\qrv");
    // replace also rebuilds the UTF-8 form, so narrow() shows the forward slashes.
    path.replace(u'\\', u'/');
    EXPECT_STREQ(path.narrow(), "C:/maps/qrv");
    EXPECT_STREQ(ImsUString::fromUtf8("caf\xC3\xA9").narrow(), "caf\xC3\xA9");
    // length counts UTF-16 units. The two-byte UTF-8 sequence becomes one unit, giving 4.
    EXPECT_EQ(ImsUString::fromUtf8("caf\xC3\xA9").length(), 4u);
    EXPECT_STREQ(ImsPathJoin(ImsUString(u"/a/b//"), ImsUString(u"x.qrv")).narrow(), "/a/b/x.qrv");
    EXPECT_STREQ(ImsPathJoin(ImsUString(u"/a"), ImsUString(u"x.qrv")).narrow(), "/a/x.qrv");

    ImsDomElement e(u"QRVWORKSPACE");
    e.setAttribute(u"name", u"ws");
    EXPECT_EQ(std::u16string(e.getAttribute(u"name")), u"ws");
    EXPECT_EQ(e.getAttribute(u"directory"), nullptr);
    // A null name gives null without touching the map.
    EXPECT_EQ(e.getAttribute(nullptr), nullptr);
}

TEST(ImsKit, CollectionsHoldAndHandOutReferences)
{
    // Measured against the count at entry, so only objects made here are checked.
    const int32_t before = ImsLiveObjects();
    IImsDatasetCollection* collection = ImsCreateDatasetCollection();
    auto* a = new NamedDataset("a.qrv");
    auto* b = new NamedDataset("b.qrv");
    collection->setAt(0, a);
    collection->setAt(2, b);
    // The creator's reference plus the collection's.
    EXPECT_EQ(a->count(), 2);
    // Setting index 2 grows the collection to three slots, with slot 1 empty.
    EXPECT_EQ(collection->count(), 3);
    EXPECT_EQ(collection->getAt(1), nullptr);
    EXPECT_EQ(collection->getAt(-1), nullptr);
    IImsDataset* found = collection->find(ImsUString(u"b.qrv"));
    EXPECT_EQ(found, b);
    // Three references: the creator's, the collection's and the one find handed out.
    EXPECT_EQ(b->count(), 3);
    found->release();
    EXPECT_EQ(collection->find(ImsUString(u"c.qrv")), nullptr);
    collection->setAt(0, b); // replaces a, which keeps only the creator's reference
    EXPECT_EQ(a->count(), 1);
    a->release();
    b->release();
    // After the test drops its references, a is deleted, while b and the collection stay alive:
    // two more than before.
    EXPECT_EQ(ImsLiveObjects(), before + 2);
    collection->release();
    // The collection holds b in two slots. Releasing it drops both references, which deletes b as
    // well.
    EXPECT_EQ(ImsLiveObjects(), before);
}

TEST(ImsDriver, ReadsTheWorkspaceElementAndLayers)
{
    TempDir dir;
    writeFile(dir / "ok.axl",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ARCXML><CONFIG><MAP><WORKSPACES>"
              "<QRVWORKSPACE directory=\"C:\\maps\\caf\xC3\xA9\" name=\"jai_ws-0\" /></WORKSPACES>"
              "<LAYER id=\"0\"><DATASET name=\"a.qrv\" type=\"image\" workspace=\"jai_ws-0\" /></LAYER>"
              "<LAYER id=\"1\"><DATASET name=\"l'eau &amp; co.qrv\" /></LAYER></MAP></CONFIG></ARCXML>");
    imsdriver::MapConfig config;
    std::string why;
    ASSERT_TRUE(imsdriver::readAxl(dir / "ok.axl", config, why)) << why;
    // The attribute's UTF-8 text arrives as UTF-16, with backslashes kept as written.
    EXPECT_EQ(std::u16string(config.workspace.getAttribute(u"directory")), u"C:\\maps\\caf\u00E9");
    EXPECT_EQ(std::u16string(config.workspace.getAttribute(u"name")), u"jai_ws-0");
    // DATASET names come in document order, with entities such as &amp; decoded.
    EXPECT_EQ(config.layers, (std::vector<std::string>{"a.qrv", "l'eau & co.qrv"}));

    const struct {
        const char* file;
        const char* text;
    } bad[] = {
        {"none.axl", "<ARCXML><CONFIG/></ARCXML>"},
        {"broken.axl", "<ARCXML><QRVWORKSPACE directory=\"x\" name=\"y\"></ARCXML>"},
        {"empty.axl", ""},
    };
    // Each bad file must fail and give a reason: one with no workspace element, one with unclosed
    // tags, and one that is empty.
    for (const auto& b : bad) {
        writeFile(dir / b.file, b.text);
        imsdriver::MapConfig c;
        std::string reason;
        EXPECT_FALSE(imsdriver::readAxl(dir / b.file, c, reason)) << b.file;
        EXPECT_FALSE(reason.empty());
    }
    imsdriver::MapConfig c;
    // A file that does not exist also fails.
    EXPECT_FALSE(imsdriver::readAxl(dir / "missing.axl", c, why));
}
