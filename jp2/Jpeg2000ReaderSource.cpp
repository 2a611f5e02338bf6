/*
 * Connects a byte stream to the JPEG 2000 kit and opens an image file as a reader source.
 * Jpeg2000CompressedSource reads the stream in bounded pieces and remembers the first system read
 * error. Jpeg2000CompressedSourceControl opens the stream at beginAccess and closes it at
 * endAccess, restoring the saved position, and clears that error on each reopen. J2KErrorHandler
 * collects kit text and, at the end of an error message, records the text and throws.
 * Jpeg2000ReaderStreamSource opens by path or by stream, tells a JP2-family file from a raw
 * codestream, keeps the family's top-level boxes and parses a codestream's header on first
 * request.
 */
#include "Jpeg2000ReaderSource.h"

#include "GMLJP2Constants.h"
#include "hc_filespec.h"
#include "hc_j2kStatus.h"
#include "hc_status.h"
#include "hc_stream.h"
#include "hc_streamutils.h"
#include "hci_geocoord.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include <sys/stat.h>

namespace Halcyra {

// ------------------------------------------------------- compressed source

int64_t Jpeg2000CompressedSource::read(uint8_t* buffer, int64_t count)
{
    // A missing stream or a negative count returns -1, which is distinct from a zero-byte read at
    // the end.
    if (!m_stream || count < 0)
        return -1;
    int64_t done = 0;
    while (done < count) {
        // Pieces are capped at 2^30 bytes so each fits the stream's uint32_t count; for example, a
        // request of 3·2^30 bytes is read as three pieces.
        const uint32_t piece = uint32_t(std::min<int64_t>(count - done, int64_t(1) << 30));
        const uint32_t got = m_stream->read(buffer + done, piece);
        done += got;
        if (got < piece) {
            // Short of the size and not at the stream's end, it failed: a
            // memory stream tells no end when a read stops right at it.
            const int error = systemErrorOf(m_stream->getLastError());
            // For example, with size 100, a 20-byte request at position 90 that gets 10 bytes and
            // leaves tell at 100 returns 10 rather than -1.
            if (!error || m_stream->isEOF() || (m_size >= 0 && m_stream->tell() >= m_size))
                break;
            // Only the first failure is kept, until clearReadError is called at the next reopening
            // access.
            if (!m_readError)
                m_readError = error;
            return -1;
        }
    }
    return done;
}

bool Jpeg2000CompressedSource::seek(int64_t position)
{
    return m_stream && m_stream->seek(position, HC_SEEK_SET) == HC_OK;
}

int64_t Jpeg2000CompressedSource::getPos()
{
    return m_stream ? m_stream->tell() : -1;
}

// ------------------------------------------------------------------ control

Jpeg2000CompressedSourceControlBase::~Jpeg2000CompressedSourceControlBase() = default;

int32_t Jpeg2000CompressedSourceControl::beginAccess()
{
    // An already open stream is neither moved nor has its read error cleared.
    if (m_stream->isOpen())
        return HC_OK;
    // A new access: the reads of an earlier one are not its own.
    if (m_reads)
        m_reads->clearReadError();
    // A file that cannot be opened this time is told from one that changed.
    const int32_t status = m_stream->open();
    if (status != HC_OK)
        return status == HC_FILE_CHANGED ? status : J2K_CANNOT_OPEN;
    m_closedByControl = false;
    // The seek's status is returned: a stream that opened but cannot return to the saved position
    // fails the access while staying open.
    return m_stream->seek(m_savedPosition, HC_SEEK_SET);
}

int32_t Jpeg2000CompressedSourceControl::endAccess()
{
    // With keepOpen the stream stays open and no position is saved.
    if (m_keepOpen || !m_stream->isOpen())
        return HC_OK;
    m_closedByControl = true;
    m_savedPosition = m_stream->tell();
    // A failed tell saves 0, so the next access starts at the beginning.
    if (m_savedPosition < 0)
        m_savedPosition = 0;
    return m_stream->close();
}

int64_t Jpeg2000CompressedSourceControl::getSize()
{
    // -1 marks an unmeasured size. A failed beginAccess returns -1 without caching, and a size of
    // -1 from getStreamSize leaves the cache unset, so the next call measures again.
    if (m_cachedSize == -1) {
        if (beginAccess() != HC_OK)
            return -1;
        const int64_t size = getStreamSize(m_stream);
        endAccess();
        m_cachedSize = size;
    }
    return m_cachedSize;
}

// ------------------------------------------------------------ error handler

namespace {

// Stripped from the front of a message in flush; only a leading occurrence is removed.
constexpr const char* kUntranslatedPrefix =
    "Untranslated error --\nConsult vendor for more information\nDetails:\n  context=";

// Replaces every occurrence of from in text by to.
void replaceAll(std::string& text, const char* from, const char* to)
{
    const size_t n = std::strlen(from);
    // The search resumes after the inserted text, so a replacement containing from is not
    // rescanned; for example, replacing "ab" by "a" in "abab" gives "aa".
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + std::strlen(to)))
        text.replace(at, n, to);
}

} // namespace

void J2KErrorHandler::putText(const char* text)
{
    if (!text)
        return;
    try {
        // The whole accumulated text is rescanned each time, so a heading split across two putText
        // calls is still shortened once it is complete.
        m_text += text;
        replaceAll(m_text, j2k::kErrorHeading, "E");
        replaceAll(m_text, j2k::kWarningHeading, "W");
    } catch (const std::bad_alloc&) {
        // throwOutOfMemory raises the HCUtilException that the manager's and source's catch blocks
        // turn into a status.
        throwOutOfMemory();
    }
}

void J2KErrorHandler::flush(bool endOfMessage)
{
    // Partial flushes keep accumulating; only the end of a message consumes the text.
    if (!endOfMessage)
        return;
    std::string text;
    text.swap(m_text); // every message starts afresh, whatever happens below
    if (text.compare(0, std::strlen(kUntranslatedPrefix), kUntranslatedPrefix) == 0)
        text.erase(0, std::strlen(kUntranslatedPrefix));
    // kSilent matches neither branch, so its messages are gathered and then discarded.
    if (m_kind == kWarning) {
        std::fprintf(stderr, "J2K warning: %s\n", text.c_str());
    } else if (m_kind == kError) {
        // Kept without the shortened heading and the final line feed.
        m_lastError = text.compare(0, 1, "E") == 0 ? text.substr(1) : text;
        while (!m_lastError.empty() && m_lastError.back() == '\n')
            m_lastError.pop_back();
        StatusDataStack::beginStatus(J2K_KIT_ERROR);
        StatusDataStack::pushString(text.c_str());
        StatusDataStack::end();
        // Throwing aborts the kit call in progress; readStructure and the manager's createReader
        // catch it and return its code.
        throw HCUtilException(J2K_KIT_ERROR);
    }
}

std::string J2KErrorHandler::takeLastError()
{
    std::string text;
    // The swap hands the text over and leaves m_lastError empty, so each error is taken once.
    text.swap(m_lastError);
    return text;
}

// -------------------------------------------------------------- the source

Jpeg2000ReaderSource::~Jpeg2000ReaderSource() = default;

int32_t Jpeg2000ReaderSource::closeCodestream(uint32_t index)
{
    // Closing an out-of-range or already closed index does nothing and still succeeds; the next
    // openCodestream parses the header again.
    if (index < m_codestreams.size())
        m_codestreams[index].reset();
    return HC_OK;
}

int32_t Jpeg2000ReaderSource::prepareCodestream(uint32_t)
{
    return HC_OK;
}

const Jpeg2000Codestream* Jpeg2000ReaderSource::getCodestream(uint32_t index) const
{
    return index < m_codestreams.size() ? m_codestreams[index].get() : nullptr;
}

JPXBox* Jpeg2000ReaderSource::getBox(uint32_t index) const
{
    return index < m_boxes.size() ? m_boxes[index].get() : nullptr;
}

void Jpeg2000ReaderSource::setMessageSinks(j2k::MessageSink* errorSink, j2k::MessageSink* warningSink)
{
    m_errorSink = errorSink;
    m_warningSink = warningSink;
}

// ------------------------------------------------------- the stream source

Jpeg2000ReaderStreamSource::Jpeg2000ReaderStreamSource() = default;

Jpeg2000ReaderStreamSource::~Jpeg2000ReaderStreamSource()
{
    // Codestreams and boxes go first, then the compressed source and the control that point at
    // m_stream, and only then the stream itself.
    m_codestreams.clear();
    m_boxes.clear();
    m_compressedSource.reset();
    m_control.reset();
    if (m_stream) {
        // A stream that is not owned is still closed if open, but it is not deleted.
        if (m_stream->isOpen())
            m_stream->close();
        if (m_ownsStream)
            delete m_stream;
        m_stream = nullptr;
    }
    if (m_ownedWorldFileStream) {
        m_ownedWorldFileStream->close();
        m_ownedWorldFileStream.reset();
    }
}

const char* Jpeg2000ReaderStreamSource::getName() const
{
    return m_stream ? m_stream->getID() : nullptr;
}

int Jpeg2000ReaderStreamSource::kindOfFile()
{
    uint8_t head[12];
    // The bytes are peeked and the stream is seeked back, so later parsing starts where the
    // caller's stream stood; a file shorter than 12 bytes gives -1.
    if (m_compressedSource->read(head, 12) != 12)
        return -1;
    if (m_stream->seek(-12, HC_SEEK_CUR) != HC_OK)
        return -1;
    if (std::memcmp(head, j2k::kJp2Signature, 12) == 0)
        return 0;
    // When the JP2 signature does not match, the first 4 bytes are compared with the codestream
    // start table instead.
    if (m_compressedSource->read(head, 4) != 4)
        return -1;
    if (m_stream->seek(-4, HC_SEEK_CUR) != HC_OK)
        return -1;
    static const uint8_t codestreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};
    return std::memcmp(head, codestreamStart, 4) == 0 ? 1 : 2;
}

int32_t Jpeg2000ReaderStreamSource::readTopLevelBoxes()
{
    j2k::InputBox box;
    // If even the first box cannot be opened, the file has no box structure.
    if (!box.openFirst(m_compressedSource.get(), m_fileSize))
        return J2K_NOT_JPEG2000;
    // The signature box is skipped unread; so is every box that nothing
    // looks up. What is kept is GMLJP2 data: no longer XML is read as GML.
    JPXBox::Budget budget;
    // The content of any kept box is limited to kMaxGMLXMLBoxSize bytes.
    budget.contentLength = kMaxGMLXMLBoxSize;
    while (box.openNext()) {
        std::unique_ptr<JPXBox> object;
        const int32_t status = JPXBox::readTopLevelBox(box, object, budget);
        // The first box that fails stops the scan: its budget error is kept for getBoxError, and
        // the boxes read so far stay in m_boxes.
        if (status != HC_OK) {
            m_boxError = budget.error;
            return status;
        }
        // A box can be read successfully without producing an object; such boxes are not kept.
        if (object)
            m_boxes.push_back(std::move(object));
    }
    // Unless the box sequence ended cleanly, the file is refused as J2K_NOT_JPEG2000.
    return box.endedCleanly() ? HC_OK : J2K_NOT_JPEG2000;
}

int32_t Jpeg2000ReaderStreamSource::open(HCIOStreamInf* stream, HCIOStreamInf* worldFileStream)
{
    if (!stream)
        return HC_NULL_ARGUMENT;
    m_worldFileStream = worldFileStream;
    m_stream = stream;
    // The control goes before the compressed source, since it holds a pointer to it.
    m_control.reset(); // it clears the read failures of the source below
    m_compressedSource.reset();
    const int32_t status = readStructure();
    // A read the system failed, whatever the structure then looked like,
    // is no damage of the file; a file that changed stays so.
    return getReadError() && status != HC_FILE_CHANGED ? J2K_CANNOT_OPEN : status;
}

int32_t Jpeg2000ReaderStreamSource::readStructure()
{
    HCIOStreamInf* const stream = m_stream;
    try {
        // Every piece of state from an earlier open is reset first, so open can be called again on
        // the same object.
        m_codestreams.clear();
        m_boxes.clear();
        m_boxError.clear();
        m_family = j2k::FamilySource();
        m_numCodestreams = 0;
        // This one size serves the kit's getSize, the box scan and the extent of a raw codestream.
        m_fileSize = getStreamSize(stream);

        m_compressedSource.reset(new Jpeg2000CompressedSource(stream));
        m_compressedSource->setSize(m_fileSize);
        const int kind = kindOfFile();
        if (kind < 0)
            return J2K_CANNOT_OPEN;
        if (kind == 2)
            return J2K_NOT_JPEG2000;
        m_isJP2Family = kind == 0;

        // keepOpen is false: each access closes the stream at its end, which is why a successful
        // open leaves the stream closed.
        m_control.reset(new Jpeg2000CompressedSourceControl(stream, false, m_compressedSource.get()));

        // The family is parsed before beginAccess, while the stream is still open as the caller
        // gave it.
        if (m_isJP2Family && !m_family.open(m_compressedSource.get(), m_fileSize))
            return J2K_NOT_JPEG2000;

        int32_t status = m_control->beginAccess();
        if (status != HC_OK)
            return status;
        if (m_isJP2Family) {
            m_numCodestreams = m_family.getNumCodestreams();
            // A JP2 file that lists no codestream is refused with HC_FAILURE after its stream is
            // closed.
            if (m_numCodestreams == 0) {
                m_control->endAccess();
                return HC_FAILURE;
            }
        } else {
            m_numCodestreams = 1;
        }
        // One empty slot per codestream; openCodestream fills the slots on demand.
        m_codestreams.resize(size_t(m_numCodestreams));
        if (m_isJP2Family) {
            status = readTopLevelBoxes();
            if (status != HC_OK) {
                m_control->endAccess();
                return status;
            }
        }
        // On success the result is endAccess's close status.
        return m_control->endAccess();
    } catch (const HCUtilException& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return HC_OUT_OF_MEMORY;
    }
}

namespace {

// Opening a FIFO or a device for reading can block forever: only regular
// files (symbolic links to them included) are opened. 0 for a regular file,
// the errno of a look that failed, -1 for anything else.
int lookAt(const HCFileSpec& path)
{
    struct stat st {};
    // A path without a UTF-8 form counts as an invalid argument.
    if (!path.utf8Path())
        return EINVAL;
    // stat follows symbolic links, so a link to a regular file passes; a failed stat that leaves
    // errno at 0 is reported as ENOENT.
    if (::stat(path.utf8Path(), &st) != 0)
        return errno ? errno : ENOENT;
    return S_ISREG(st.st_mode) ? 0 : -1;
}

// Whether a look's errno says that the path leads to no file.
bool leadsToNoFile(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

} // namespace

int32_t Jpeg2000ReaderStreamSource::openFile(const HCFileSpec& path, bool withWorldFile,
                                             const Jpeg2000FilesRead* before)
{
    // A second opening that finds no image, or something else than a
    // file, has found another than the first; a look that fails otherwise
    // (no memory, a refusal, an interrupted call) fails this opening alone.
    m_openError = 0;
    m_worldFileError = 0;
    errno = 0;
    // An errno other than ENOENT or ENOTDIR means the look itself failed, for instance with
    // EACCES, and only this opening fails.
    if (!path.exists()) {
        m_openError = errno ? errno : ENOENT;
        if (!leadsToNoFile(m_openError))
            return J2K_CANNOT_OPEN;
        // With before, a path that now leads to no file means the image went away, so
        // HC_FILE_CHANGED is returned instead of J2K_NO_SUCH_FILE.
        return before ? HC_FILE_CHANGED : J2K_NO_SUCH_FILE;
    }
    const int look = lookAt(path);
    if (look != 0) {
        m_openError = look > 0 ? look : 0;
        // For example, with before, a FIFO now at the path (look -1) or a vanished file (ENOENT)
        // gives HC_FILE_CHANGED, while EACCES gives J2K_CANNOT_OPEN either way; a non-regular file
        // records no errno.
        return before && (look < 0 || leadsToNoFile(look)) ? HC_FILE_CHANGED : J2K_CANNOT_OPEN;
    }
    m_worldFilePath.clear();
    std::unique_ptr<HCIOFileStream> world;
    if (withWorldFile) {
        try {
            char extension[4];
            // When no world file extension can be derived, no world file is looked for.
            if (HCIGeoCoord::getWorldFileExtension(path.utf8Path(), extension) == HC_OK) {
                const HCFileSpec worldPath = path.replaceExtension(extension);
                // Anything named like the world file is the world file: one
                // that cannot be read refuses the image rather than leaving
                // it silently without its georeference.
                errno = 0;
                const bool exists = worldPath.exists();
                const int error = exists ? 0 : errno ? errno : ENOENT;
                if (exists || !leadsToNoFile(error)) {
                    // The path is recorded even when the world file is then refused, so
                    // getWorldFilePath can name it.
                    m_worldFilePath = worldPath.utf8Path() ? worldPath.utf8Path() : "";
                    const int worldLook = exists ? lookAt(worldPath) : error;
                    if (worldLook != 0) {
                        m_worldFileError = worldLook > 0 ? worldLook : 0;
                        return HCI_WORLD_FILE_UNREADABLE;
                    }
                    world.reset(new HCIOFileStream);
                    if (world->initialize(worldPath, "rb") != HC_OK)
                        return HCI_WORLD_FILE_UNREADABLE;
                    // The world stream is given the identity read before, so its open can tell
                    // whether the file was replaced.
                    if (before && before->worldFileRead)
                        world->expectFile(before->worldFile);
                }
            }
        } catch (const std::bad_alloc&) {
            return HC_OUT_OF_MEMORY;
        } catch (const HCUtilException& e) {
            return e.code();
        }
        // For example, a world file found now but not read before, or the reverse, gives
        // HC_FILE_CHANGED.
        if (before && before->worldFileRead != bool(world))
            return HC_FILE_CHANGED;
    }
    std::unique_ptr<HCIOFileStream> image(new (std::nothrow) HCIOFileStream);
    if (!image)
        return HC_OUT_OF_MEMORY;
    if (image->initialize(path, "rb") != HC_OK)
        return J2K_CANNOT_OPEN;
    // The image stream is given the identity read before, so its open reports HC_FILE_CHANGED for
    // another file.
    if (before)
        image->expectFile(before->image);
    const int32_t opened = image->open();
    if (opened != HC_OK)
        m_openError = systemErrorOf(image->getLastError());
    if (opened == HC_FILE_CHANGED)
        return opened;
    if (opened != HC_OK)
        return J2K_CANNOT_OPEN;
    // Ownership moves to the source only after the open succeeded; every earlier return frees both
    // streams through their unique_ptrs.
    m_imageFile = image.get();
    m_stream = image.release();
    m_ownsStream = true;
    m_ownedWorldFileStream = std::move(world);
    return open(m_stream, m_ownedWorldFileStream.get());
}

int Jpeg2000ReaderStreamSource::getOpenError() const
{
    // A failed look or open in openFile takes precedence over the stream's own last error.
    if (m_openError)
        return m_openError;
    // A closed stream tells the errno of its last failed open.
    return m_stream && !m_stream->isOpen() ? systemErrorOf(m_stream->getLastError()) : 0;
}

int Jpeg2000ReaderStreamSource::getWorldFileError() const
{
    if (m_worldFileError)
        return m_worldFileError;
    const HCIOStreamInf* world = m_ownedWorldFileStream.get();
    return world && !world->isOpen() ? systemErrorOf(world->getLastError()) : 0;
}

bool Jpeg2000ReaderStreamSource::getFilesRead(Jpeg2000FilesRead& files) const
{
    // Only sources opened by openFile have m_imageFile; the result is false also when the image's
    // first-open identity is unavailable.
    if (!m_imageFile || !m_imageFile->getFirstOpened(files.image))
        return false;
    // worldFileRead is false when no world file was kept or when its identity is unavailable.
    files.worldFileRead = m_ownedWorldFileStream && m_ownedWorldFileStream->getFirstOpened(files.worldFile);
    return true;
}

int32_t Jpeg2000ReaderStreamSource::openCodestream(uint32_t index)
{
    // Before open the count is 0, so every index is refused.
    if (int64_t(index) >= m_numCodestreams)
        return J2K_BAD_CODESTREAM_INDEX;
    // An already parsed codestream returns without touching the stream.
    if (m_codestreams[index])
        return HC_OK;
    int32_t status = m_control->beginAccess();
    if (status != HC_OK)
        return status;
    std::unique_ptr<Jpeg2000Codestream> codestream(new (std::nothrow) Jpeg2000Codestream);
    if (!codestream) {
        m_control->endAccess();
        return HC_OUT_OF_MEMORY;
    }
    if (m_isJP2Family) {
        // A family file takes its codestream's location from the family; a raw codestream spans
        // the whole file from offset 0.
        codestream->where = m_family.getCodestream(int(index));
    } else {
        codestream->where.offset = 0;
        codestream->where.length = m_fileSize;
    }
    const bool parsed = codestream->header.parse(m_compressedSource.get(), codestream->where.offset,
                                                 codestream->where.length);
    // The stream is closed before the error is reported, because with J2KErrorHandler as the error
    // sink, reportError throws HCUtilException and would skip the close.
    status = m_control->endAccess();
    if (!parsed)
        j2k::reportError(m_errorSink, codestream->header.getError());
    if (status != HC_OK)
        return status;
    // The codestream is stored only after the access closed successfully.
    m_codestreams[index] = std::move(codestream);
    return HC_OK;
}

} // namespace Halcyra
