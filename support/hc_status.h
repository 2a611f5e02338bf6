// Status codes, the exception that carries one, and the status-data stack
// on which error paths may leave records explaining a failure.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Halcyra {

// Status codes of the support library. Other layers define their own ranges.
enum HCStatusCode : int32_t {
    HC_OK = 0,
    HC_FAILURE = 1,                  // an OS or C library call failed
    HC_NOT_INITIALIZED = 2,          // used before initialisation
    HC_BAD_SEEK_ORIGIN = 3,          // fixed memory stream seek origin
    HC_NULL_ARGUMENT = 7,
    HC_OUT_OF_MEMORY = 8,
    HC_MUTEX_WAIT_FAILED = 3021,
    HC_MUTEX_RELEASE_FAILED = 3022,
    HC_FILE_DELETE_FAILED = 3030,
    HC_FILE_MOVE_FAILED = 3031,
    HC_MAKE_DIRECTORY_FAILED = 3032,
    HC_NOT_A_DIRECTORY = 3033,
    HC_FILE_CHANGED = 3034,          // a file changed while it was read (replaced or modified)
    HC_STREAM_NOT_INITIALIZED = 145003,
    HC_STREAM_BAD_ARGUMENT = 145011,
    HC_STREAM_WRONG_STATE = 145012,
    HC_STREAM_NO_MEMORY = 145013,
};

// The exception of every layer: a status code, thrown by value.
class HCUtilException {
public:
    explicit HCUtilException(int32_t code) : m_code(code) {}
    HCUtilException(const HCUtilException& other) : m_code(other.m_code) {}
    HCUtilException& operator=(const HCUtilException& other)
    {
        m_code = other.m_code;
        return *this;
    }
    virtual ~HCUtilException();

    int32_t code() const { return m_code; }

private:
    int32_t m_code;
};

// Throws HCUtilException 8.
[[noreturn]] void throwOutOfMemory();

// A status code as the failure HRESULT the COM boundary returns.
constexpr uint32_t statusToHResult(int32_t code)
{
    return static_cast<uint32_t>(code) | 0x80040000u;
}

// Records left on the status-data stack.
class Record {
public:
    enum Kind : int32_t { kStatus = 2, kString = 6, kFileSpec = 7 };

    virtual ~Record();
    int32_t kind() const { return m_kind; }

protected:
    explicit Record(int32_t kind) : m_kind(kind) {}

private:
    int32_t m_kind;
};

class RecordStatus : public Record {
public:
    explicit RecordStatus(int32_t code) : Record(kStatus), m_code(code) {}
    int32_t code() const { return m_code; }

private:
    int32_t m_code;
};

// Owns a copy of its text; null stays null. Throws HCUtilException 8 when
// the copy cannot be made.
class RecordString : public Record {
public:
    explicit RecordString(const char* text);
    ~RecordString() override;
    RecordString(const RecordString&) = delete;
    RecordString& operator=(const RecordString&) = delete;

    const char* text() const { return m_text; }

private:
    char* m_text = nullptr;
};

class HCFileSpec;

// The process-wide stack of status records. No component installs one, so
// by default every operation returns at once and pushed detail is dropped.
// An owner that installs one reads the last finished status after each end.
// Not guarded: one thread at a time reports a status.
//
// Protocol: beginStatus(code), any pushString/pushFileSpec, end(), then the
// code is returned or thrown. Operations that allocate throw
// HCUtilException 8 when memory runs out.
class StatusDataStack {
public:
    using RecordList = std::vector<std::unique_ptr<Record>>;

    StatusDataStack();
    ~StatusDataStack();
    StatusDataStack(const StatusDataStack&) = delete;
    StatusDataStack& operator=(const StatusDataStack&) = delete;

    static void beginStatus(int32_t code);
    static void pushString(const char* text);
    static void pushFileSpec(const HCFileSpec& path); // defined with HCFileSpec
    static void end();

    // Installs (or, with null, removes) the process-wide stack object. The
    // caller keeps ownership. Returns the previous one.
    static StatusDataStack* install(StatusDataStack* stack);
    static StatusDataStack* installed();

    // The records of the last finished status, in push order (null when none).
    const RecordList* lastStatus() const { return m_finished.get(); }
    // The list being built (null when none).
    const RecordList* building() const { return m_building.get(); }

    void startList();
    // Appends to the list being built, taking ownership. Ignored (the record
    // deleted) when no list is being built.
    void push(std::unique_ptr<Record> record);

private:
    std::unique_ptr<RecordList> m_building;
    std::unique_ptr<RecordList> m_finished;
};

} // namespace Halcyra
