/*
 * Exercises HCIGeoUtils, the geo log scopes and HCIScopedCLocale through GoogleTest tables whose
 * cases run in loops and report by name. The EPSG cases start from GDAL's own WKT of a code
 * (gdalWkt) and change one node with replaceOnce, so each variant differs from the definition in
 * exactly one way; gdalWkt and gdalSame are the reference that results are checked against. The
 * locale tests run in a child process through EXPECT_EXIT and need a decimal-comma locale by name,
 * which CommaLocaleByName compiles into a temporary LOCPATH directory when the system lacks one.
 * They pass without checking anything when no such locale can be made.
 */
#include "hci_geoutils.h"

#include "hc_mutex.h"
#include "hc_status.h"
#include "hci_geo_testing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <locale.h>
#include <memory>
#include <string>
#include <thread>

using namespace Halcyra;
using Halcyra::testing::gdalSame;
using Halcyra::testing::gdalWkt;
using Halcyra::testing::RecordingLogWriter;
using Halcyra::testing::ScopedEnv;

namespace {

// Frees a text from getWkt with delete[], as the header requires of callers.
struct WktDeleter {
    void operator()(char* p) const { delete[] p; }
};
using WktPtr = std::unique_ptr<char[], WktDeleter>;

// Takes ownership of getWkt's result at once, null when no WKT was made, so the text is freed even
// when an assertion ends the test early.
WktPtr wktOf(const char* text, int32_t& status)
{
    char* wkt = nullptr;
    status = HCIGeoUtils::getWkt(text, wkt);
    return WktPtr(wkt);
}

// Only the first occurrence is replaced, and a text without from comes back unchanged; callers
// therefore ASSERT_NE the result against the input before relying on the edit.
std::string replaceOnce(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// A decimal-comma locale reachable by name: the system's, or one compiled
// into a temporary folder named by LOCPATH for the life of the object.
class CommaLocaleByName {
public:
    // Uses the system's locale when newlocale accepts the name. Otherwise it compiles one with
    // localedef into a fresh mkdtemp directory and points LOCPATH there. The last probe decides
    // available(); when mkdtemp fails, available() keeps the false from the first probe.
    CommaLocaleByName()
    {
        if (probe())
            return;
        char dir[] = "/tmp/hci_locale_XXXXXX";
        if (!mkdtemp(dir))
            return;
        m_dir = dir;
        // localedef's output is thrown away; only its exit status decides whether LOCPATH is set.
        const std::string command = "localedef -i de_DE -f UTF-8 " + m_dir + "/" + name() + " >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0)
            m_env = std::make_unique<ScopedEnv>("LOCPATH", m_dir.c_str());
        probe();
    }
    // LOCPATH is restored before the directory is deleted, so the variable never names a removed
    // folder.
    ~CommaLocaleByName()
    {
        m_env.reset();
        if (!m_dir.empty()) {
            // The error_code overload of remove_all reports failures instead of throwing, so a
            // leftover folder cannot throw out of the destructor.
            std::error_code ignored;
            std::filesystem::remove_all(m_dir, ignored);
        }
    }
    bool available() const { return m_available; }
    static const char* name() { return "de_DE.UTF-8"; }

private:
    // Loads the name for the numeric category only and frees it immediately; only whether it
    // loaded is kept.
    bool probe()
    {
        locale_t l = newlocale(LC_NUMERIC_MASK, name(), locale_t(0));
        if (l)
            freelocale(l);
        m_available = l != locale_t(0);
        return m_available;
    }
    std::string m_dir;
    std::unique_ptr<ScopedEnv> m_env;
    bool m_available = false;
};

// localeconv answers for the calling thread's current locale, so this shows what a uselocale or an
// HCIScopedCLocale on this thread has set.
std::string decimalPoint()
{
    return localeconv()->decimal_point;
}

// Runs check in a child process, which leaves with _exit: the C library
// keeps locales loaded through LOCPATH for good, which the leak checker
// would report at a normal exit. check returns what went wrong ("" when
// nothing did).
template <class Check>
void runInChild(Check check)
{
    // The empty matcher accepts any standard error, so the child's exit code alone decides: 0 only
    // when check found nothing. The problems are still printed so that a failure shows them.
    // fflush is needed because _exit skips stdio's flushing.
    EXPECT_EXIT(
        {
            const std::string problems = check();
            std::fputs(problems.c_str(), stderr);
            std::fflush(stderr);
            _exit(problems.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// "what: got X, want Y\n" when they differ.
std::string differs(const char* what, const std::string& got, const std::string& want)
{
    // Returns "" on a match, so the results of many checks can be concatenated and stay "" when
    // all agree.
    return got == want ? "" : std::string(what) + ": got " + got + ", want " + want + "\n";
}

} // namespace

TEST(HCIGeoUtilsTest, GdalDataDirectory)
{
    const std::string here = HC_SOURCE_DIR;
    struct Case {
        const char* name;
        const char* value; // null: unset
        int32_t expected;
    } cases[] = {
        // A stock install sets nothing; GDAL finds its data by itself.
        {"unset", nullptr, 0},
        {"a directory", HC_SOURCE_DIR, 0},
        {"missing", "/nonexistent/gdal/data", HCI_GEO_NO_GDAL_DATA},
        {"a file", HC_SOURCE_DIR "/hci_geoutils.h", HCI_GEO_NO_GDAL_DATA},
        {"empty", "", HCI_GEO_NO_GDAL_DATA},
    };
    for (const Case& c : cases) {
        // Each pass sets or unsets GDAL_DATA only for that iteration; the variable's previous
        // state returns at the end of the loop body.
        ScopedEnv env("GDAL_DATA", c.value);
        EXPECT_EQ(HCIGeoUtils::checkGdalData(), c.expected) << c.name;
    }
    // The configuration option counts too, and wins over the environment.
    ScopedEnv env("GDAL_DATA", HC_SOURCE_DIR);
    // The environment names a real directory while the option names a missing one. The 51306 shows
    // the option is the one read; clearing it with null falls back to the environment and gives 0.
    CPLSetConfigOption("GDAL_DATA", "/nonexistent/gdal/data");
    EXPECT_EQ(HCIGeoUtils::checkGdalData(), HCI_GEO_NO_GDAL_DATA);
    CPLSetConfigOption("GDAL_DATA", nullptr);
    EXPECT_EQ(HCIGeoUtils::checkGdalData(), 0);
}

TEST(HCIGeoUtilsTest, EpsgCodes)
{
    const std::string utm11 = gdalWkt("EPSG:32611");
    const std::string wgs84 = gdalWkt("EPSG:4326");
    // Guards the anchors the edits below search for; without this root name the replaceOnce calls
    // could silently leave utm11 unchanged.
    ASSERT_NE(utm11.find("PROJCS[\"WGS 84 / UTM zone 11N\""), std::string::npos) << utm11;
    // A one-metre change of the false easting keeps the root's EPSG 32611 authority but no longer
    // matches EPSG's definition, so the expected code is -1.
    const std::string changed = replaceOnce(utm11, "\"false_easting\",500000", "\"false_easting\",500001");
    ASSERT_NE(changed, utm11);
    // The EPSG authority on an inner node only: the root has none.
    const std::string innerOnly = replaceOnce(utm11, ",AUTHORITY[\"EPSG\",\"32611\"]]", "]");
    ASSERT_NE(innerOnly, utm11);
    // A root authority that names another code.
    const std::string wrongCode = replaceOnce(utm11, "AUTHORITY[\"EPSG\",\"32611\"]", "AUTHORITY[\"EPSG\",\"32612\"]");
    const std::string otherAuthority =
        replaceOnce(utm11, "AUTHORITY[\"EPSG\",\"32611\"]", "AUTHORITY[\"ESRI\",\"32611\"]");
    // 31 characters, one over the 30 that getEpsgCode accepts for a root name, so 51312 is
    // expected.
    const std::string longRoot = std::string(31, 'P') + "[\"x\"]";
    const std::string indented = "  " + utm11;
    // WKT 1 cannot name 9311's spherical method; PROJ computes it as the
    // ellipsoidal one WKT 1 gives.
    const std::string atlas = gdalWkt("EPSG:9311");
    // Both axes south: kept; rebuilt east and north: another CRS.
    const std::string bering = gdalWkt("EPSG:3571");
    // Swapping both south axes for east and north describes another CRS, so the code goes from
    // 3571 to -1.
    const std::string beringEastNorth =
        replaceOnce(bering, "AXIS[\"Easting\",SOUTH],AXIS[\"Northing\",SOUTH]", "AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]");
    ASSERT_NE(beringEastNorth, bering);
    // Northing first in EPSG, given easting first: the same CRS.
    const std::string fiji = gdalWkt("EPSG:3140");
    const std::string fijiEastFirst =
        replaceOnce(fiji, "AXIS[\"Northing\",NORTH],AXIS[\"Easting\",EAST]", "AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]");
    ASSERT_NE(fijiEastFirst, fiji);
    // Turning the easting axis into a westing one is a real change, unlike the axis order in
    // fijiEastFirst, so the code is -1.
    const std::string fijiWest = replaceOnce(fiji, "AXIS[\"Easting\",EAST]", "AXIS[\"Westing\",WEST]");
    // Units: UTM 11N in feet, WGS 84 in grads.
    const std::string utm11Feet = replaceOnce(utm11, "UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]]",
                                              "UNIT[\"foot\",0.3048,AUTHORITY[\"EPSG\",\"9002\"]]");
    ASSERT_NE(utm11Feet, utm11);
    const std::string wgs84Grads = replaceOnce(wgs84, "UNIT[\"degree\",0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]]",
                                               "UNIT[\"grad\",0.015707963267949,AUTHORITY[\"EPSG\",\"9105\"]]");
    ASSERT_NE(wgs84Grads, wgs84);

    struct Case {
        const char* name;
        const char* text;
        int32_t status;
        int32_t code;
    } cases[] = {
        {"UTM 11N", utm11.c_str(), 0, 32611},
        {"WGS 84", wgs84.c_str(), 0, 4326},
        {"after white space", indented.c_str(), 0, 32611},
        {"changed parameter", changed.c_str(), 0, -1},
        {"authority on an inner node", innerOnly.c_str(), 0, -1},
        {"root names another code", wrongCode.c_str(), 0, -1},
        {"other authority", otherAuthority.c_str(), 0, -1},
        {"spherical method WKT 1 cannot name", atlas.c_str(), 0, 9311},
        {"axes both south", bering.c_str(), 0, 3571},
        {"axes both south, rebuilt east and north", beringEastNorth.c_str(), 0, -1},
        {"northing first", fiji.c_str(), 0, 3140},
        {"northing first, given easting first", fijiEastFirst.c_str(), 0, 3140},
        {"northing first, given westing", fijiWest.c_str(), 0, -1},
        {"UTM in feet", utm11Feet.c_str(), 0, -1},
        {"WGS 84 in grads", wgs84Grads.c_str(), 0, -1},
        {"no bracket", "EPSG:4326", HCI_GEO_BAD_CRS_TEXT, -1},
        {"root name of 31 characters", longRoot.c_str(), HCI_GEO_BAD_CRS_TEXT, -1},
        {"unparsable", "PROJCS[\"broken\",GEOGCS[", HCI_GEO_BAD_CRS_TEXT, -1},
        {"null", nullptr, HC_NULL_ARGUMENT, -1},
    };
    for (const Case& c : cases) {
        // A value no case expects, so every case shows that getEpsgCode writes code itself, -1 on
        // each error status, null text included.
        int32_t code = 12345;
        EXPECT_EQ(HCIGeoUtils::getEpsgCode(c.text, code), c.status) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
    }
}

TEST(HCIGeoUtilsTest, WktFromUserTexts)
{
    struct Case {
        const char* text;
        const char* oracle; // what GDAL reads the same
    } cases[] = {
        {"EPSG:4326", "EPSG:4326"},
        {"EPSG:32611", "EPSG:32611"},
        {"+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs", "EPSG:32633"},
    };
    for (const Case& c : cases) {
        int32_t status = -1;
        WktPtr wkt = wktOf(c.text, status);
        ASSERT_EQ(status, 0) << c.text;
        ASSERT_TRUE(wkt) << c.text;
        // Compared as coordinate systems, not as text, so the PROJ string passes when it describes
        // the same CRS as the oracle.
        EXPECT_TRUE(gdalSame(wkt.get(), c.oracle)) << c.text << "\n" << wkt.get();
    }
    int32_t plainStatus = -1;
    // For a plain EPSG code the result must equal GDAL's own WKT character for character.
    EXPECT_EQ(std::string(wktOf("EPSG:4326", plainStatus).get()), gdalWkt("EPSG:4326"));

    // Texts that make no WKT, and texts naming a file or a URL: those are
    // never opened (GDAL itself would read the file).
    const std::string file = std::string(HC_SOURCE_DIR) + "/testdata/utm11.wkt";
    // Shows GDAL itself reads the fixture; the 51304 expected below then comes from getWkt
    // refusing to open files, not from an unreadable file.
    ASSERT_FALSE(gdalWkt(file.c_str()).empty()) << "GDAL reads the fixture as a file";
    for (const char* text : {"not a coordinate system", "PROJCS[", "", file.c_str(), "http://127.0.0.1:9/crs.wkt"}) {
        int32_t status = -1;
        WktPtr wkt = wktOf(text, status);
        EXPECT_EQ(status, HCI_GEO_NO_WKT) << text;
        EXPECT_FALSE(wkt) << text;
    }

    // A GDAL_DATA naming no directory stops before anything else.
    ScopedEnv env("GDAL_DATA", "/nonexistent/gdal/data");
    int32_t status = -1;
    EXPECT_FALSE(wktOf("EPSG:4326", status));
    EXPECT_EQ(status, HCI_GEO_NO_GDAL_DATA);
}

TEST(HCIGeoUtilsTest, MessagesGoToTheThreadsLogNeverToStandardError)
{
    RecordingLogWriter writer;
    ::testing::internal::CaptureStderr();
    {
        HCIGeoLogScope scope(&writer);
        int32_t status = -1;
        // A code EPSG does not define makes no WKT and raises a library message on this thread.
        EXPECT_FALSE(wktOf("EPSG:99999999", status));
        EXPECT_EQ(status, HCI_GEO_NO_WKT);
        int32_t code = 0;
        EXPECT_EQ(HCIGeoUtils::getEpsgCode("PROJCS[\"broken\",GEOGCS[", code), HCI_GEO_BAD_CRS_TEXT);
    }
    // Without a scope the messages are dropped, still not printed.
    int32_t status = -1;
    EXPECT_FALSE(wktOf("EPSG:99999999", status));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The messages raised inside the scope reached the writer: one mentioning GDAL and one with
    // "crs not found".
    EXPECT_NE(writer.all().find("GDAL"), std::string::npos) << writer.all();
    EXPECT_NE(writer.all().find("crs not found"), std::string::npos) << writer.all();
    // Once the scope has ended, the thread has no writer again.
    EXPECT_EQ(HCIGeoUtils::getLogWriter(), nullptr);
}

TEST(HCIScopedCLocaleTest, SwitchesTheCallingThreadOnly)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    runInChild([]() -> std::string {
        CommaLocaleByName comma;
        if (!comma.available())
            return ""; // no decimal-comma locale can be made here
        std::string problems;
        const std::string globalBefore = setlocale(LC_ALL, nullptr);
        // Handshake: the other thread reads the decimal point only at phase 1, while the guard is
        // alive, and the main thread keeps the guard until the other thread reports phase 2.
        std::atomic<int> phase{0};
        std::string otherThreadSaw;
        std::thread other([&] {
            while (phase.load() != 1)
                std::this_thread::yield();
            // Still "." while this thread's guard is active, which shows the guard changed only
            // its own thread.
            otherThreadSaw = decimalPoint(); // on the process's locale
            phase = 2;
        });
        {
            int32_t status = -1;
            HCIScopedCLocale guard(LC_NUMERIC, CommaLocaleByName::name(), status);
            problems += differs("status", std::to_string(status), "0");
            problems += differs("in the scope", decimalPoint(), ",");
            {
                // Nested: back to "C" and then to the comma again.
                HCIScopedCLocale inner(LC_NUMERIC, "C", status);
                problems += differs("inner status", std::to_string(status), "0");
                problems += differs("in the inner scope", decimalPoint(), ".");
            }
            problems += differs("after the inner scope", decimalPoint(), ",");
            phase = 1;
            while (phase.load() != 2)
                std::this_thread::yield();
        }
        other.join();
        problems += differs("other thread", otherThreadSaw, ".");
        problems += differs("after the scope", decimalPoint(), ".");
        // The process locale's name must be the same string as before the guard.
        problems += differs("process locale", setlocale(LC_ALL, nullptr), globalBefore);
        return problems;
    });

    // Refused locales and categories leave the thread as it was.
    for (int category : {LC_NUMERIC, 12345}) {
        int32_t status = -1;
        {
            HCIScopedCLocale guard(category, category == LC_NUMERIC ? "xx_NOWHERE.bogus" : "C", status);
            EXPECT_EQ(decimalPoint(), ".");
        }
        // The status is checked after the guard is gone: destroying a refused guard must also
        // leave the thread's locale as it was.
        EXPECT_EQ(status, HCI_LOCALE_REFUSED);
        EXPECT_EQ(decimalPoint(), ".");
    }
}

TEST(HCIGeoUtilsTest, ConversionsReadNumbersInCWhateverTheThreadsLocale)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    runInChild([]() -> std::string {
        CommaLocaleByName comma;
        if (!comma.available())
            return "";
        locale_t mine = newlocale(LC_NUMERIC_MASK, CommaLocaleByName::name(), locale_t(0));
        if (mine == locale_t(0))
            return "no comma locale\n";
        // The comma locale is put on the thread directly, not through a guard, standing for a
        // caller that uses its own locale.
        const locale_t before = uselocale(mine);
        // Fractional values such as 9.25 and 500000.5 would be cut at the "." if PROJ parsed them
        // in the comma locale; 9.25 would become 9.
        const char* proj = "+proj=tmerc +lat_0=0.5 +lon_0=9.25 +k=0.9996 +x_0=500000.5 +y_0=0 +ellps=WGS84 +units=m";
        int32_t status = -1;
        WktPtr wkt = wktOf(proj, status);
        // Checks that getWkt left the caller's comma locale on the thread when it returned.
        std::string problems = differs("locale kept", decimalPoint(), ",");
        // The thread goes back to its earlier locale before mine is freed, so no locale in use is
        // freed.
        uselocale(before);
        freelocale(mine);
        problems += differs("status", std::to_string(status), "0");
        if (!wkt)
            return problems + "no WKT\n";
        if (!gdalSame(wkt.get(), proj))
            problems += std::string("not the same system: ") + wkt.get() + "\n";
        // The exact longitude must survive into the WKT, not only a system that gdalSame considers
        // the same.
        if (std::string(wkt.get()).find("9.25") == std::string::npos)
            problems += std::string("longitude lost: ") + wkt.get() + "\n";
        return problems;
    });
}

TEST(HCIGeoUtilsTest, ManyThreadsAtOnce)
{
    const std::string utm11 = gdalWkt("EPSG:32611");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Eight threads each run ten rounds of both calls; failures are counted in an atomic because
    // assertions are not made from these threads.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                int32_t code = -1;
                if (HCIGeoUtils::getEpsgCode(utm11.c_str(), code) != 0 || code != 32611)
                    ++failures;
                int32_t status = -1;
                // Odd threads convert 4326 and even threads 32611, so different codes are
                // converted at the same time.
                WktPtr wkt = wktOf(t % 2 ? "EPSG:4326" : "EPSG:32611", status);
                if (status != 0 || !wkt)
                    ++failures;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // The mutex is free again and recursive.
    HCWinMutex& mutex = HCIGeoUtils::getGlobalMutex();
    // Taking the mutex twice from one thread succeeds only if it is recursive; a lock still held
    // by a worker would block here.
    EXPECT_EQ(mutex.lock(), 0);
    EXPECT_EQ(mutex.lock(), 0);
    EXPECT_EQ(mutex.unlock(), 0);
    EXPECT_EQ(mutex.unlock(), 0);
}
