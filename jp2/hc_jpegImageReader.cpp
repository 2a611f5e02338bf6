/*
 * Decodes JPEG files through libjpeg into band buffers, one strip at a time. initialize accepts
 * only a regular file, opens a stream for it, reads the header through openDecoder, and records
 * dimensions, pixel type and strip height. libjpeg pulls bytes through a source manager that
 * opens, seeks and closes the stream on each fill, so the stream stays closed between fills.
 * decodeStrip checks the requested rectangle against the image and the buffer, and decodeRows
 * reads scanlines forward, starting again from the first byte when an earlier row is wanted. A
 * library error longjmps back to the calling method's setjmp; libraryError then destroys the
 * decoder, and the next strip opens a new one.
 */
#include "hc_jpegImageReader.h"

#include "hc_filespec.h"
#include "hc_status.h"
#include "hc_stream.h"
#include "hc_streamutils.h"
#include "hci_bandbuffer.h"
#include "hci_metadata_accessor.h"
#include "hci_rowpointers.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <sys/stat.h>

#include <jerror.h>
#include <jpeglib.h>

namespace Halcyra {

namespace {

// Bytes read per fill; each fill costs one open, seek, read and close of the stream.
constexpr size_t kInputBufferSize = 65536;
// Characters kept from a library message; each message array adds one byte for the terminator.
constexpr size_t kMessageLength = 200;
// The most memory libjpeg may take for one image (its whole-image buffers
// of progressive files among them): a file that claims more is refused.
constexpr long kMaxDecoderMemory = 512L * 1024 * 1024;

// pub must stay the first member: errorExit casts cinfo->err, a jpeg_error_mgr pointer, back to
// ErrorManager.
struct ErrorManager {
    jpeg_error_mgr pub;
    // Set by each method before it calls the library; errorExit jumps here.
    std::jmp_buf jump;
    char message[kMessageLength + 1];
};

// The source manager: fills libjpeg's buffer from the stream, which is
// opened, positioned and closed for every fill.
struct Source {
    // First member, so that cinfo->src can be cast back to Source.
    jpeg_source_mgr pub;
    HCIOStreamInf* stream;
    // True until the first fill returns, so that a read of zero bytes at the start is an error and
    // not a truncated file.
    bool startOfFile;
    int64_t position; // bytes handed to the library so far
    JOCTET buffer[kInputBufferSize];
};

} // namespace

// Plain data only: libjpeg's errors jump across the functions that use it.
struct JpegDecoder {
    jpeg_decompress_struct cinfo;
    ErrorManager error;
    Source* source; // in the decompressor's permanent pool
    // What the buffers were made for, checked again after a restart.
    JDIMENSION width, height;
    // rowsPerCall is rec_outbuf_height, the most rows one jpeg_read_scanlines call returns; it
    // sizes the scratch rows in decodeStrip.
    int components, rowsPerCall;
};

namespace {

// libjpeg's error exit: keep the message, jump back to the caller.
void errorExit(j_common_ptr cinfo)
{
    ErrorManager* error = reinterpret_cast<ErrorManager*>(cinfo->err);
    char text[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, text);
    // snprintf truncates the formatted text to kMessageLength characters and always terminates it.
    std::snprintf(error->message, sizeof error->message, "%s", text);
    // libjpeg's error_exit must not return; control resumes at the most recent setjmp on this
    // decoder.
    std::longjmp(error->jump, 1);
}

// Warnings, such as the one for a truncated file, are dropped rather than printed.
void silentMessage(j_common_ptr) {}

void initSource(j_decompress_ptr cinfo)
{
    // The library calls this at each jpeg_read_header, including a restart, so resetting position
    // makes a restart read from byte 0.
    Source* source = reinterpret_cast<Source*>(cinfo->src);
    source->startOfFile = true;
    source->position = 0;
}

boolean fillInputBuffer(j_decompress_ptr cinfo)
{
    Source* source = reinterpret_cast<Source*>(cinfo->src);
    HCIOStreamInf* stream = source->stream;
    const bool opened = stream->open() == HC_OK;
    const bool positioned = opened && stream->seek(source->position, HC_SEEK_SET) == HC_OK;
    // Reads from position, the count of bytes handed over so far; after two full fills, position
    // is 131072 and the third read starts there.
    const uint32_t count = positioned ? stream->read(source->buffer, uint32_t(kInputBufferSize)) : 0;
    if (opened)
        stream->close();
    // A file that can no longer be opened or positioned is an error, not
    // the end of the data (the library would ask again and again).
    if (!positioned)
        ERREXIT(cinfo, JERR_FILE_READ);
    source->position += count;
    size_t available = count;
    // An empty read after earlier data ends a truncated file: a made-up EOI marker lets the
    // library finish with a warning instead of asking again.
    if (available == 0) {
        if (source->startOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source->buffer[0] = JOCTET(0xFF);
        source->buffer[1] = JOCTET(JPEG_EOI);
        available = 2;
    }
    source->pub.next_input_byte = source->buffer;
    source->pub.bytes_in_buffer = available;
    source->startOfFile = false;
    return TRUE;
}

// A skip within the buffer only advances the pointer. A skip past it moves position over the rest:
// with 100 bytes buffered, a skip of 300 adds 200 to position and refills.
void skipInputData(j_decompress_ptr cinfo, long count)
{
    Source* source = reinterpret_cast<Source*>(cinfo->src);
    if (count <= 0)
        return;
    if (size_t(count) > source->pub.bytes_in_buffer) {
        const int64_t beyond = int64_t(size_t(count) - source->pub.bytes_in_buffer);
        // Clamped at INT64_MAX so that the addition cannot overflow; a huge skip then ends in the
        // seek-failure or end-of-data path of the fill.
        source->position = source->position > INT64_MAX - beyond ? INT64_MAX : source->position + beyond;
        source->pub.bytes_in_buffer = 0;
        // The result is not needed: the fill either returns TRUE or jumps away.
        fillInputBuffer(cinfo);
        return;
    }
    source->pub.next_input_byte += count;
    source->pub.bytes_in_buffer -= size_t(count);
}

void termSource(j_decompress_ptr) {}

// Pushes the code, then the optional message and file path, onto the status stack; an exception
// while doing so leaves only the returned code.
void recordStatus(int32_t code, const char* text, const HCFileSpec* path)
{
    try {
        StatusDataStack::beginStatus(code);
        if (text)
            StatusDataStack::pushString(text);
        if (path)
            StatusDataStack::pushFileSpec(*path);
        StatusDataStack::end();
    } catch (const HCUtilException&) {
        // The detail is lost; the code is still returned.
    }
}

} // namespace

JpegImageReader::JpegImageReader() = default;

JpegImageReader::~JpegImageReader()
{
    destroyDecoder();
    // An unowned stream is released so that it is not destroyed with the reader.
    if (m_stream && !m_ownsStream)
        m_stream.release();
}

JpegImageReader* JpegImageReader::create()
{
    // Returns null when allocation fails.
    return new (std::nothrow) JpegImageReader;
}

bool JpegImageReader::isInverted() const
{
    // Four-component images with an Adobe marker store inverted samples; decodeRows applies 255 -
    // v under the same test.
    return m_decoder && m_decoder->cinfo.num_components == 4 && m_decoder->cinfo.saw_Adobe_marker;
}

uint32_t JpegImageReader::getRowsDecoded() const
{
    // output_scanline is the next row libjpeg will return, so it also counts the rows decoded
    // since the last start.
    return m_decoder ? m_decoder->cinfo.output_scanline : 0;
}

void JpegImageReader::destroyDecoder()
{
    JpegDecoder* decoder = m_decoder;
    if (!decoder)
        return;
    // Cleared first so the reader never refers to a decoder that is being torn down.
    m_decoder = nullptr;
    // An error while tearing down is swallowed.
    if (!setjmp(decoder->error.jump))
        jpeg_destroy_decompress(&decoder->cinfo);
    // Runs whether teardown finished or jumped back.
    delete decoder;
}

int32_t JpegImageReader::libraryError()
{
    // Copied before destroyDecoder frees the message it comes from.
    char message[kMessageLength + 1] = {};
    if (m_decoder)
        std::memcpy(message, m_decoder->error.message, sizeof message);
    destroyDecoder();
    recordStatus(HC_JPEG_DECODER_ERROR, message, nullptr);
    return HC_JPEG_DECODER_ERROR;
}

int32_t JpegImageReader::openDecoder()
{
    destroyDecoder();
    if (!m_stream)
        return HC_NOT_INITIALIZED;
    // The parentheses value-initialize the struct, so all its fields start at zero.
    m_decoder = new (std::nothrow) JpegDecoder();
    if (!m_decoder)
        return HC_OUT_OF_MEMORY;
    JpegDecoder* d = m_decoder;
    d->cinfo.err = jpeg_std_error(&d->error.pub);
    d->error.pub.error_exit = errorExit;
    d->error.pub.output_message = silentMessage;
    // From here on, any library error returns through libraryError, which destroys the new
    // decoder.
    if (setjmp(d->error.jump))
        return libraryError();

    jpeg_create_decompress(&d->cinfo);
    d->cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
    // The permanent pool outlives jpeg_abort_decompress, so the source survives a restart in
    // decodeRows and is freed by jpeg_destroy_decompress.
    d->source = static_cast<Source*>(
        (*d->cinfo.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&d->cinfo), JPOOL_PERMANENT, sizeof(Source)));
    d->source->pub.init_source = initSource;
    d->source->pub.fill_input_buffer = fillInputBuffer;
    d->source->pub.skip_input_data = skipInputData;
    d->source->pub.resync_to_restart = jpeg_resync_to_restart;
    d->source->pub.term_source = termSource;
    d->source->pub.bytes_in_buffer = 0;
    d->source->pub.next_input_byte = nullptr;
    d->source->stream = m_stream.get();
    d->source->startOfFile = true;
    d->source->position = 0;
    d->cinfo.src = &d->source->pub;

    jpeg_read_header(&d->cinfo, TRUE);
    // Three components with ids 0, 1 and 2 are taken as RGB when m_idsAsRGB is set, so the library
    // skips YCbCr conversion.
    if (m_idsAsRGB && d->cinfo.num_components == 3 && d->cinfo.jpeg_color_space == JCS_YCbCr &&
        d->cinfo.comp_info[0].component_id == 0 && d->cinfo.comp_info[1].component_id == 1 &&
        d->cinfo.comp_info[2].component_id == 2) {
        d->cinfo.jpeg_color_space = JCS_RGB;
        d->cinfo.out_color_space = JCS_RGB;
    }
    // Checked before the library allocates anything for the image.
    const int components = d->cinfo.num_components;
    // Only 1, 3 and 4 components have an entry in the colour-space table used by initialize.
    if (components != 1 && components != 3 && components != 4) {
        destroyDecoder();
        recordStatus(HC_JPEG_UNSUPPORTED_COMPONENTS, nullptr, nullptr);
        return HC_JPEG_UNSUPPORTED_COMPONENTS;
    }
    jpeg_start_decompress(&d->cinfo);
    d->width = d->cinfo.output_width;
    d->height = d->cinfo.output_height;
    d->components = d->cinfo.output_components;
    d->rowsPerCall = d->cinfo.rec_outbuf_height;
    // The band copy in decodeRows assumes one output sample per file component, and the buffers
    // assume a non-empty image.
    if (d->components != components || d->rowsPerCall < 1 || d->width == 0 || d->height == 0) {
        std::snprintf(d->error.message, sizeof d->error.message, "unexpected output layout");
        return libraryError();
    }
    return HC_OK;
}

int32_t JpegImageReader::initialize(const HCFileSpec& path, bool useWorldFile)
{
    // Set up again: drop the earlier file first.
    destroyDecoder();
    m_stream.reset();
    if (!path.exists())
        return HC_BAD_SEEK_ORIGIN; // 3: no such file
    int32_t status = HCIGeoImageReader::init(useWorldFile);
    if (status != HC_OK)
        return status;
    // Only a regular file: a FIFO or device would block every fill.
    struct stat info;
    HCIOFileStream* stream = nullptr;
    if (path.utf8Path() && ::stat(path.utf8Path(), &info) == 0 && S_ISREG(info.st_mode))
        stream = openFileStream(path, "rb");
    if (!stream) {
        recordStatus(HC_JPEG_CANNOT_OPEN, nullptr, &path);
        return HC_JPEG_CANNOT_OPEN;
    }
    m_stream.reset(stream);
    m_ownsStream = true;
    // Kept for the file-size metadata entry.
    m_fileSize = getStreamSize(stream);
    if (!metadata)
        return HC_OUT_OF_MEMORY;
    HCIMetadataAccessor accessor(*metadata);
    if ((status = accessor.setInputName(path.utf8Path())) != HC_OK)
        return status;

    // The stream stays closed but while the library fills its buffer. There
    // is no 12-bit build of the library here: the 8-bit build's failure is
    // the answer.
    m_stream->close();
    m_use8Bit = true;
    if ((status = openDecoder()) != HC_OK)
        return status;

    try {
        // Indexed by component count, which openDecoder limits to 1, 3 or 4, so the zero entries
        // are never used.
        static const HCIColorSpaceCode kSpaces[] = {0, HCI_CS_GREY, 0, HCI_CS_RGB, HCI_CS_CMYK};
        // One unsigned byte per sample, matching the 8-bit decoder.
        const HCIPixel pixel(kSpaces[m_decoder->components], uint16_t(m_decoder->components), HCI_SAMPLE_UINT8);
        if ((status = setDimensions(m_decoder->width, m_decoder->height)) != HC_OK ||
            (status = setPixelProps(pixel)) != HC_OK ||
            (status = setStripHeight(uint32_t(m_decoder->rowsPerCall))) != HC_OK)
            return status;
    } catch (const HCUtilException& e) {
        return e.code();
    }
    setIsSelective(false);
    if ((status = setDefaultGeoCoord(*this)) != HC_OK || (status = setBackgroundPixel(nullptr)) != HC_OK ||
        (status = setNoDataPixel(nullptr)) != HC_OK || (status = accessor.setInputFormat("JPEG")) != HC_OK ||
        (status = accessor.setInputFileSize(double(m_fileSize))) != HC_OK)
        return status;
    bool found = false;
    // The world-file result becomes the result of initialize; whether a file was found is not
    // used.
    return readWorldFile(path, found, true);
}

int32_t JpegImageReader::decodeBegin(const HCISceneRect&)
{
    // No per-decode setup: all decoding state lives in the decoder.
    return HC_OK;
}

int32_t JpegImageReader::decodeEnd()
{
    return HC_OK;
}

int32_t JpegImageReader::decodeStrip(HCIBandBuffer& stripBuffer, const HCISceneRect& stripScene)
{
    const int64_t firstRow = stripScene.getUpperLeftRow();
    const int64_t lastRow = stripScene.getLowerRightRow();
    const int64_t firstColumn = stripScene.getUpperLeftColumn();
    const int64_t columns = stripScene.getNumColumns();
    // An empty rectangle succeeds and writes nothing.
    if (lastRow + 1 <= firstRow || columns <= 0)
        return HC_OK;
    // Every row and column asked for must lie inside the image.
    if (firstRow < 0 || firstColumn < 0 || lastRow >= int64_t(height) || firstColumn + columns > int64_t(width))
        return HCI_SCENE_PARTLY_OUTSIDE;
    if (!m_stream)
        return HC_NOT_INITIALIZED;
    int32_t status = HC_OK;
    // A decoder destroyed by an earlier error is rebuilt here, so decoding resumes from row 0.
    if (!m_decoder && (status = openDecoder()) != HC_OK) // after an earlier error
        return status;
    const int components = m_decoder->components;
    if (stripBuffer.getNumBands() < components)
        return HCI_PIXEL_BAND_COUNT_MISMATCH;
    for (uint16_t c = 0; c < components; ++c) {
        if (stripBuffer.getBytesPerSample(c) != 1)
            return HCI_PIXEL_DATA_TYPE_MISMATCH;
    }
    // The buffer window must hold the whole strip, rows and columns.
    if (lastRow - firstRow + 1 > int64_t(stripBuffer.getWindowHeight()) || columns > stripBuffer.getWindowWidth())
        return HCI_BUFFER_TOO_SMALL;
    try {
        HCIRowPointers rows;
        if ((status = rows.build(stripBuffer)) != HC_OK)
            return status;
        // bandRows[c][r] is row r of band c in the strip buffer.
        std::vector<uint8_t* const*> bandRows(static_cast<size_t>(components));
        for (int c = 0; c < components; ++c)
            bandRows[size_t(c)] = rows.table(uint16_t(c));
        const size_t rowBytes = size_t(m_decoder->width) * size_t(components);
        // Scratch for rowsPerCall interleaved full-width rows; width 1000, 3 components and 2 rows
        // give 6000 bytes.
        std::vector<uint8_t> samples(rowBytes * size_t(m_decoder->rowsPerCall));
        std::vector<uint8_t*> sampleRows(size_t(m_decoder->rowsPerCall));
        for (size_t i = 0; i < sampleRows.size(); ++i)
            sampleRows[i] = samples.data() + i * rowBytes;
        return decodeRows(uint32_t(firstRow), uint32_t(lastRow), uint32_t(firstColumn), uint32_t(columns),
                          bandRows.data(), sampleRows.data());
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

int32_t JpegImageReader::decodeRows(uint32_t firstRow, uint32_t lastRow, uint32_t firstColumn, uint32_t columns,
                                    uint8_t* const* const* bandRows, uint8_t** sampleRows)
{
    JpegDecoder* d = m_decoder;
    if (setjmp(d->error.jump))
        return libraryError();
    // libjpeg only reads forward: an earlier row needs a new decompression from the first byte,
    // and the header read resets the source position to 0.
    if (firstRow < d->cinfo.output_scanline) {
        // Above the rows already decoded: start over from the first byte.
        jpeg_abort_decompress(&d->cinfo);
        // Bytes left over from the previous pass are dropped so that the new pass starts at the
        // first fill.
        d->source->pub.bytes_in_buffer = 0;
        d->source->pub.next_input_byte = nullptr;
        jpeg_read_header(&d->cinfo, TRUE);
        jpeg_start_decompress(&d->cinfo);
        // The file may have changed under the reader: the buffers were made
        // for the first header.
        if (d->cinfo.output_width != d->width || d->cinfo.output_height != d->height ||
            d->cinfo.output_components != d->components || d->cinfo.rec_outbuf_height != d->rowsPerCall) {
            std::snprintf(d->error.message, sizeof d->error.message, "the image changed while it was read");
            return libraryError();
        }
    }
    const bool invert = d->cinfo.num_components == 4 && d->cinfo.saw_Adobe_marker;
    const int components = d->components;
    // Reads up to rowsPerCall rows per call and never past lastRow. With scanline 0, firstRow 5,
    // lastRow 9 and 2 rows per call, the calls return rows 0-1, 2-3, 4-5, 6-7 and 8-9, and rows 0
    // to 4 are dropped.
    while (d->cinfo.output_scanline <= lastRow) {
        const JDIMENSION first = d->cinfo.output_scanline;
        const JDIMENSION wanted = std::min<JDIMENSION>(JDIMENSION(d->rowsPerCall), lastRow + 1 - first);
        const JDIMENSION got = jpeg_read_scanlines(&d->cinfo, sampleRows, wanted);
        // A call that returns no rows would leave the loop spinning, so it is treated as an error.
        if (got == 0) {
            std::snprintf(d->error.message, sizeof d->error.message, "no rows delivered");
            return libraryError();
        }
        for (JDIMENSION i = 0; i < got; ++i) {
            const JDIMENSION row = first + i;
            if (row < firstRow)
                continue;
            // Skips firstColumn pixels of the interleaved samples; band c then steps by the
            // component count.
            const uint8_t* in = sampleRows[i] + size_t(firstColumn) * size_t(components);
            for (int c = 0; c < components; ++c) {
                uint8_t* out = bandRows[c][row - firstRow];
                const uint8_t* from = in + c;
                if (invert) {
                    for (uint32_t x = 0; x < columns; ++x, from += components)
                        out[x] = uint8_t(255 - *from);
                } else {
                    for (uint32_t x = 0; x < columns; ++x, from += components)
                        out[x] = *from;
                }
            }
        }
    }
    return HC_OK;
}

} // namespace Halcyra
