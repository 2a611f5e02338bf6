/*
 * Holds an affine georeference: a map origin, x and y resolutions, two rotation terms and an
 * optional WKT text. It maps pixel positions to map positions at a given magnification, and
 * derives the georeference of a scene. World files are read and written as six numbers in the
 * order A, D, B, E, C, F. readWorldFileFor finds the world file beside an image, reads it through
 * a non-blocking descriptor into memory, and hands a memory stream to readWorldFile, which parses
 * and validates the numbers. The sidecar name comes from getWorldFileExtension through
 * worldFilePath.
 */
#include "hci_geocoord.h"

#include "hc_filespec.h"
#include "hc_status.h"
#include "hc_stream.h"
#include "hc_utils.h"
#include "hci_stage.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Halcyra {

namespace {

// Plain ASCII range checks, so the result does not depend on the locale.
bool isUpperAscii(char c) { return c >= 'A' && c <= 'Z'; }
bool isLowerAscii(char c) { return c >= 'a' && c <= 'z'; }
// Both slash forms count, so Windows-style paths split the same way.
bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The world file's path: the image path with the world-file extension, or
// the path itself. A path that cannot be copied gives its exception's code.
int32_t worldFilePath(const HCFileSpec& path, bool deriveExtension, HCFileSpec& out)
{
    try {
        if (!deriveExtension) {
            out = path;
            return HC_OK;
        }
        // Three extension characters plus the terminating NUL.
        char extension[4];
        const int32_t status = HCIGeoCoord::getWorldFileExtension(path.utf8Path(), extension);
        if (status != HC_OK)
            return status;
        out = path.replaceExtension(extension);
        return HC_OK;
    } catch (const HCUtilException& e) {
        return e.code();
    }
}

} // namespace

// With yRes -1, map y decreases as the row increases, the usual north-up image layout.
HCIGeoCoord::HCIGeoCoord() : m_x(0.0), m_y(0.0), m_xRes(1.0), m_yRes(-1.0), m_xRot(0.0), m_yRot(0.0) {}

HCIGeoCoord::HCIGeoCoord(double x, double y, double xRes, double yRes, double xRot, double yRot,
                         const char* wkt)
    : m_x(x), m_y(y), m_xRes(xRes), m_yRes(yRes), m_xRot(xRot), m_yRot(yRot), m_wkt(copyTextOrThrow(wkt))
{
}

HCIGeoCoord::HCIGeoCoord(const HCIGeoCoord& other)
    : m_x(other.m_x),
      m_y(other.m_y),
      m_xRes(other.m_xRes),
      m_yRes(other.m_yRes),
      m_xRot(other.m_xRot),
      m_yRot(other.m_yRot),
      m_wkt(copyTextOrThrow(other.m_wkt.get()))
{
}

HCIGeoCoord& HCIGeoCoord::operator=(const HCIGeoCoord& other)
{
    if (this != &other) {
        // The text is copied before any field changes, so a throwing copy leaves this object as it
        // was.
        std::unique_ptr<char[]> wkt = copyTextOrThrow(other.m_wkt.get());
        set(other.m_x, other.m_y, other.m_xRes, other.m_yRes, other.m_xRot, other.m_yRot);
        m_wkt = std::move(wkt);
    }
    return *this;
}

HCIGeoCoord::~HCIGeoCoord() = default;

// For a height of 50 the origin y is 49, so row 0 maps to y 49 and row 49 maps to y 0.
HCIGeoCoord HCIGeoCoord::makeImplicit(uint32_t height)
{
    return HCIGeoCoord(0.0, static_cast<double>(height) - 1.0, 1.0, -1.0, 0.0, 0.0);
}

void HCIGeoCoord::set(double x, double y, double xRes, double yRes, double xRot, double yRot)
{
    m_x = x;
    m_y = y;
    m_xRes = xRes;
    m_yRes = yRes;
    m_xRot = xRot;
    m_yRot = yRot;
}

void HCIGeoCoord::setWKT(const char* wkt)
{
    m_wkt = copyTextOrThrow(wkt);
}

int32_t HCIGeoCoord::pixelToGeo(double column, double row, double magnification, double& mapX,
                                double& mapY) const
{
    // Steps are divided by the magnification. With xRes 2, no rotation, column 10 and
    // magnification 0.5, mapX = 20 / 0.5 + m_x = 40 + m_x.
    mapX = (m_xRes * column + m_xRot * row) / magnification + m_x;
    mapY = (m_yRot * column + m_yRes * row) / magnification + m_y;
    return HC_OK;
}

// The origin becomes the map position of the scene's upper-left pixel, and every step is divided
// by the magnification. At magnification 0.5, an xRes of 1 becomes 2.
HCIGeoCoord HCIGeoCoord::getForScene(const HCISceneRect& scene) const
{
    const double c = static_cast<double>(scene.getUpperLeftColumn());
    const double r = static_cast<double>(scene.getUpperLeftRow());
    const double m = scene.magnification;
    return HCIGeoCoord((c * m_xRes + r * m_xRot) / m + m_x, (c * m_yRot + r * m_yRes) / m + m_y, m_xRes / m,
                       m_yRes / m, m_xRot / m, m_yRot / m, m_wkt.get());
}

int32_t HCIGeoCoord::readWorldFile(HCIOStreamInf& stream)
{
    // Size from the current position to the end, the position restored.
    const int64_t start = stream.tell();
    // The position is measured first so that only the bytes after it are read.
    if (start < 0 || stream.seek(0, HC_SEEK_END) != HC_OK)
        return HCI_WORLD_FILE_UNREADABLE;
    const int64_t end = stream.tell();
    // The stream goes back to where it started before the read.
    if (stream.seek(start, HC_SEEK_SET) != HC_OK || end < start)
        return HCI_WORLD_FILE_UNREADABLE;
    const int64_t length = end - start;
    if (length > kHCIMaxWorldFileSize)
        return HCI_WORLD_FILE_UNREADABLE;

    std::vector<char> text;
    try {
        // One extra byte holds a NUL, so parsing stops at the end of the text.
        text.resize(static_cast<size_t>(length) + 1);
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
    const uint32_t wanted = static_cast<uint32_t>(length);
    // An empty stream skips the read; parsing then finds no first number and fails.
    if (wanted > 0 && stream.read(text.data(), wanted) != wanted)
        return HCI_WORLD_FILE_UNREADABLE;
    text[static_cast<size_t>(length)] = '\0';

    // As "%lf %lf %lf %lf %lf %lf": each number after optional white space.
    double v[6];
    const char* p = text.data();
    for (double& value : v) {
        char* next = nullptr;
        value = stringToDouble(p, &next);
        // An unchanged end pointer means no number could be parsed at this position.
        if (next == p)
            return HCI_WORLD_FILE_UNREADABLE;
        p = next;
        // NaN, infinities and numbers too large for a double would flow
        // into every position computed from the georeference.
        if (!std::isfinite(value))
            return HCI_WORLD_FILE_UNREADABLE;
    }
    // The two steps must span the plane (A E - B D not 0); a turned grid
    // with A and E 0 does.
    const double determinant = v[0] * v[3] - v[2] * v[1];
    // In file order this is A E - B D. For example, A = E = 0 with B = D = 1 gives -1, which is
    // accepted.
    if (determinant == 0.0 || !std::isfinite(determinant))
        return HCI_WORLD_FILE_UNREADABLE;
    // A, D, B, E, C, F.
    set(v[4], v[5], v[0], v[3], v[2], v[1]);
    return HC_OK;
}

int32_t HCIGeoCoord::readWorldFileFor(const HCFileSpec& imagePath, bool deriveExtension, bool& found)
{
    // A missing world file is not an error: the result is HC_OK with found left false.
    found = false;
    HCFileSpec path;
    int32_t status = worldFilePath(imagePath, deriveExtension, path);
    if (status != HC_OK)
        return status;
    if (!path.exists())
        return HC_OK;
    found = true;
    // Opened without blocking and refused unless it is a regular file: a
    // FIFO or a device named like a world file must not hang the reader.
    const char* name = path.utf8Path();
    // A null path gives -1 and is reported as unreadable.
    const int fd = name ? ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0)
        return HCI_WORLD_FILE_UNREADABLE;
    std::vector<char> text;
    struct stat st {};
    // Anything that is not a regular file leaves the buffer empty and is reported as unreadable.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    try {
        // One byte more than the largest world file, so that a longer one is
        // seen to be too long.
        text.resize(ok ? static_cast<size_t>(kHCIMaxWorldFileSize) + 1 : 0);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return HC_OUT_OF_MEMORY;
    }
    size_t done = 0;
    // Reads until the buffer is full or end of file is reached. Interrupted reads are retried, and
    // any other error fails.
    while (ok && done < text.size()) {
        const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    // A file longer than the limit fills the whole buffer, and readWorldFile then rejects it on
    // size.
    if (!ok)
        return HCI_WORLD_FILE_UNREADABLE;
    HCIOMemStream stream;
    // An empty file passes a null buffer of size 0 rather than a pointer into an empty vector.
    if (stream.initialize(done ? text.data() : nullptr, static_cast<uint32_t>(done)) != HC_OK ||
        stream.open() != HC_OK)
        return HCI_WORLD_FILE_UNREADABLE;
    return readWorldFile(stream);
}

int32_t HCIGeoCoord::writeWorldFile(const HCFileSpec& target, bool deriveExtension) const
{
    HCFileSpec path;
    const int32_t status = worldFilePath(target, deriveExtension, path);
    if (status != HC_OK)
        return status;
    FILE* file = path.fopen("w");
    if (!file)
        return HCI_WORLD_FILE_WRITE_FAILED;

    bool ok = true;
    // The same A, D, B, E, C, F order that readWorldFile expects.
    const double values[6] = {m_xRes, m_yRot, m_xRot, m_yRes, m_x, m_y};
    for (double value : values) {
        // "%.15f\n" in the C locale's form; a double's fixed form needs at
        // most 309 integer digits.
        char line[400];
        // The last byte of the line buffer is kept free for the newline written after the number.
        const std::to_chars_result r =
            std::to_chars(line, line + sizeof line - 1, value, std::chars_format::fixed, 15);
        if (r.ec != std::errc()) {
            ok = false;
            break;
        }
        *r.ptr = '\n';
        const size_t length = static_cast<size_t>(r.ptr - line) + 1;
        if (std::fwrite(line, 1, length, file) != length) {
            ok = false;
            break;
        }
    }
    // Buffered data is written on close, so a close failure also counts as a failed write.
    if (std::fclose(file) != 0)
        ok = false;
    return ok ? int32_t(HC_OK) : int32_t(HCI_WORLD_FILE_WRITE_FAILED);
}

// Uses the first and last characters of the extension plus 'w', or 'W' when the extension has
// uppercase and no lowercase letters. For example, "tif" gives "tfw", "TIF" gives "TFW" and "jpeg"
// gives "jgw". An extension shorter than two characters, or none at all, gives "xxx".
int32_t HCIGeoCoord::getWorldFileExtension(const char* imagePath, char* out)
{
    if (!out)
        return HCI_WORLD_FILE_NO_BUFFER;
    const char* path = imagePath ? imagePath : "";
    const char* component = path;
    for (const char* p = path; *p; ++p)
        if (isSeparator(*p))
            component = p + 1;
    // The dot is searched for only in the last path component, so a dot in a directory name is
    // ignored.
    const char* dot = std::strrchr(component, '.');
    const char* extension = dot ? dot + 1 : "";
    const size_t length = std::strlen(extension);
    if (length < 2) {
        std::memcpy(out, "xxx", 4);
        return HC_OK;
    }
    bool hasUpper = false;
    bool hasLower = false;
    for (const char* p = extension; *p; ++p) {
        hasUpper = hasUpper || isUpperAscii(*p);
        hasLower = hasLower || isLowerAscii(*p);
    }
    out[0] = extension[0];
    out[1] = extension[length - 1];
    out[2] = hasUpper && !hasLower ? 'W' : 'w';
    out[3] = '\0';
    return HC_OK;
}

} // namespace Halcyra
