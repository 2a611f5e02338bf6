// Writes an image stage's metadata into a JPEG 2000 file as three
// top-level uuid boxes, in this order: the classical metadata block, the
// metadata-chunk block with the georeference, and the one-pixel GeoTIFF of
// its GeoTIFF keys (left out when there are none).
//
// One thread at a time; the stage is not owned and must outlive the writer.
#pragma once

#include "JPCWriterParams.h"
#include "j2k_box.h"

#include <cstdint>
#include <string>

namespace Halcyra {

class HCIImage;
class HCIMetadataDatabase;

class JP2MetadataBoxWriter {
public:
    explicit JP2MetadataBoxWriter(const HCIImage* stage) : m_stage(stage) {}

    // 3 when name or version is null; the application text becomes
    // "name version"; the comment is copied (null clears it). 0.
    int32_t setEncodingApplication(const char* name, const char* version, const char* comment);
    // Null until set.
    const char* getEncodingApplication() const { return m_haveApplication ? m_application.c_str() : nullptr; }

    // With the write flag, writes the three boxes through target (or inside
    // superBox when target is null); the first failing status ends the
    // call. 0 without the flag.
    int32_t write(j2k::OutputBox* superBox, j2k::FamilyTarget* target, const JPCWriterParams& params,
                  const HCISceneRect& scene, bool writeFlag);

    // The working database of the classical block (exposed for tests).
    int32_t buildDatabase(const JPCWriterParams& params, HCIMetadataDatabase& database) const;

private:
    int32_t writeUUID(j2k::OutputBox* superBox, j2k::FamilyTarget* target, const uint8_t* id, const uint8_t* data,
                      uint32_t length) const;

    const HCIImage* m_stage;
    std::string m_application;
    std::string m_comment;
    bool m_haveApplication = false;
    bool m_haveComment = false;
};

} // namespace Halcyra
