// The georeference of an image stage (HCIGeoCoord): where its pixels lie in
// map units, the arithmetic on it, and world files.
//
// A plain value, copied freely; one thread at a time per object.
#pragma once

#include <cstdint>
#include <memory>

namespace Halcyra {

class HCFileSpec;
class HCIMetadataDatabase;
class HCIOStreamInf;
struct HCISceneRect;

// World-file status codes.
enum HCIWorldFileStatus : int32_t {
    HCI_WORLD_FILE_WRITE_FAILED = 50005, // cannot be created or written
    HCI_WORLD_FILE_UNREADABLE = 50006,   // unreadable, too long, or fewer than six numbers
    HCI_WORLD_FILE_NO_BUFFER = 50010,    // no output buffer for the extension
};

// Largest world file read: six numbers need far less; anything bigger is not
// a world file.
constexpr int64_t kHCIMaxWorldFileSize = 64 * 1024;

// A full-resolution pixel at column c and row r (from the centre of the
// upper-left pixel) lies at
//   map x = x + xRes * c + xRot * r,   map y = y + yRot * c + yRes * r.
// (x, y) is the centre of the upper-left pixel. The WKT of the coordinate
// reference system is optional (null for none).
class HCIGeoCoord {
public:
    // x 0, y 0, xRes 1, yRes -1, no rotation, no WKT.
    HCIGeoCoord();
    // Copies the WKT (null for none). Throws HCUtilException 8 when the copy
    // cannot be made.
    HCIGeoCoord(double x, double y, double xRes, double yRes, double xRot, double yRot,
                const char* wkt = nullptr);
    // Copy and assignment throw HCUtilException 8 when the WKT cannot be
    // copied (an assignment that throws leaves the target unchanged).
    HCIGeoCoord(const HCIGeoCoord& other);
    HCIGeoCoord& operator=(const HCIGeoCoord& other);
    HCIGeoCoord(HCIGeoCoord&& other) noexcept = default;
    HCIGeoCoord& operator=(HCIGeoCoord&& other) noexcept = default;
    ~HCIGeoCoord();

    // The georeference of an image without one of its own: origin
    // (0, height - 1), resolutions 1 and -1, so map units are pixels with y
    // growing upwards.
    static HCIGeoCoord makeImplicit(uint32_t height);

    double getX() const { return m_x; }
    double getY() const { return m_y; }
    double getXRes() const { return m_xRes; }
    double getYRes() const { return m_yRes; }
    double getXRot() const { return m_xRot; }
    double getYRot() const { return m_yRot; }
    // Null when there is none; owned by this object.
    const char* getWKT() const { return m_wkt.get(); }

    void setX(double x) { m_x = x; }
    void setY(double y) { m_y = y; }
    // The six numbers in the constructor's order; the WKT is kept.
    void set(double x, double y, double xRes, double yRes, double xRot, double yRot);
    // Replaces the WKT by a copy (null clears it). Throws HCUtilException 8
    // when the copy cannot be made (the old WKT is then kept).
    void setWKT(const char* wkt);

    // Map position of (column, row) given at a magnification. Always 0.
    int32_t pixelToGeo(double column, double row, double magnification, double& mapX,
                       double& mapY) const;

    // The georeference of the scene's pixels: origin at the scene's
    // upper-left whole pixel, steps divided by its magnification, WKT copied.
    // Throws HCUtilException 8 when the WKT cannot be copied.
    HCIGeoCoord getForScene(const HCISceneRect& scene) const;

    // World files: six decimal numbers, one per line, in the order
    //   xRes, yRot, xRot, yRes, x, y
    // (the usual A, D, B, E, C, F of world files: line 2 is map y per column,
    // line 3 map x per row). Numbers are read and written in the C locale's
    // form whatever locale the process has set.

    // Reads the six numbers from the stream's current position to its end;
    // anything after the sixth number is ignored. 50006 when the size cannot
    // be found, exceeds kHCIMaxWorldFileSize, the read is short, fewer than
    // six numbers are found, a number is not finite (NaN, an infinity, or
    // too large for a double) or the steps are singular (A E - B D is 0, or
    // not finite as a double); 8 when the text cannot be buffered. The
    // georeference changes only on success (its WKT is kept).
    int32_t readWorldFile(HCIOStreamInf& stream);

    // Reads the world file of an image: with deriveExtension the image
    // path's extension is replaced by the world-file extension, else the path
    // is the world file's. found tells whether a file exists there; a missing
    // file gives 0 with found false. 50006 when it cannot be opened or read,
    // or is not a regular file (a FIFO is refused, never waited on).
    int32_t readWorldFileFor(const HCFileSpec& imagePath, bool deriveExtension, bool& found);

    // Writes the six numbers, each as "%.15f" and a line feed. 50005 when the
    // file cannot be created, a write fails or the close fails.
    int32_t writeWorldFile(const HCFileSpec& path, bool deriveExtension) const;

    // The world-file extension of an image path into out (3 characters and
    // a terminating zero). The image extension is the text after the last
    // '.' of the last path component ('/' and '\\' separate components).
    // With at least two characters: its first, its last and 'w' ("tif" gives
    // "tfw"); the 'w' is 'W' when the extension has upper-case letters and no
    // lower-case ones ("JP2" gives "J2W", "Jp2" gives "J2w"). With fewer:
    // "xxx". A null path counts as empty. 50010 for a null out.
    static int32_t getWorldFileExtension(const char* imagePath, char* out);

    // Stores the georeference in the database's standard keys
    // (HCIMetadataAccessor::setGeoCoord).
    int32_t writeToMetadata(HCIMetadataDatabase& database) const;
    // Reads it back (HCIMetadataAccessor::getGeoCoord). A database without
    // the keys gives 0 with found false; other errors are returned.
    int32_t readFromMetadata(const HCIMetadataDatabase& database, bool& found);

private:
    double m_x;
    double m_y;
    double m_xRes;
    double m_yRes;
    double m_xRot;
    double m_yRot;
    std::unique_ptr<char[]> m_wkt;
};

} // namespace Halcyra
