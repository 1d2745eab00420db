// The operation tables as the host expects them: every operation of the four host interfaces and
// of the stream base's hooks in its slot, checked against the host's slot map written out here,
// not against the order our own headers happen to declare them in. The host is built against its
// own headers; a plug-in whose table differs lands every call in the wrong operation.
//
// Itanium C++ ABI (GCC, Clang, MinGW): a pointer to a virtual member function holds 1 + the byte
// offset of the function's entry in its class's table. A virtual destructor has two entries (the
// complete-object and the deleting destructor), one slot in the host's map. Each class of the
// encoder's chain (IRefCountable, IStream, IStreamRaw, IEncoder, IEncoderLossless, the stream
// base) is a nearly empty virtual base of the next and shares its table, so a class's own
// operations follow every entry of the tables before it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include "Proc/StreamTemplates/StreamBaseImpl.h"
#include "host/IEncoder.h"
#include "host/IStream.h"
#include "host/PluginLoader.h"
#include "host/RefCount.h"
#include "tests/common/FakeParentStream.h"

namespace Ombrix::Testing {

// What a host compiled against its own header declares for a counted object, from the slot map
// alone: destructor, AddRef, GetRefCount, Release. (Outside the unnamed namespace: a class no
// other file could derive from, with pure operations only, lets the compiler turn calls through
// it into calls of a pure virtual.)
class HostRefCountable {
public:
    HostRefCountable(const HostRefCountable&) = delete;
    HostRefCountable& operator=(const HostRefCountable&) = delete;

protected:
    virtual ~HostRefCountable() = default;

public:
    virtual std::uint32_t AddRef() const = 0;
    virtual std::uint32_t GetRefCount() const = 0;
    virtual std::uint32_t Release() const = 0;
};

namespace {

// The entry a pointer to a virtual member function names in its class's table; -1 for a pointer
// that names no virtual function.
template <class Member>
long EntryOf(Member member)
{
    static_assert(sizeof(Member) == 2 * sizeof(std::ptrdiff_t), "Itanium member function pointer");
    std::ptrdiff_t words[2];
    std::memcpy(words, &member, sizeof words);
    if ((words[0] & 1) == 0)
        return -1;
    return static_cast<long>((words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
}

// The host's slot map: the number of slots of each table, in the order the tables follow one
// another in the encoder's table.
constexpr long kRefCountableSlots = 4;  // destructor, AddRef, GetRefCount, Release
constexpr long kStreamSlots = 14;
constexpr long kStreamRawSlots = 3;
constexpr long kEncoderSlots = 5;
constexpr long kEncoderLosslessSlots = 0;

// Where each table's slot 0 sits among the entries.
constexpr long kRefCountableStart = 0;
constexpr long kStreamStart = kRefCountableStart + kRefCountableSlots + 1;  // + the destructor's second entry
constexpr long kStreamRawStart = kStreamStart + kStreamSlots;
constexpr long kEncoderStart = kStreamRawStart + kStreamRawSlots;
constexpr long kHookStart = kEncoderStart + kEncoderSlots + kEncoderLosslessSlots;

using Base = Proc::StreamImpl<Proc::IStreamRaw, Proc::IEncoderLossless>;

// Names the stream base's protected hooks; never made.
struct Hooks : Base {
    static long Accept() { return EntryOf(&Hooks::AcceptImpl); }
    static long ReadPacket() { return EntryOf(&Hooks::ReadPacketImpl); }
    static long Seek() { return EntryOf(&Hooks::SeekImpl); }
    static long Control() { return EntryOf(&Hooks::ControlImpl); }
};

struct Slot {
    const char* table;
    const char* operation;
    long entry;  // as the compiler laid it out
    long slot;   // the host's
    long start;  // the table's first entry
};

TEST(SlotMap, PointersToVirtualMembersNameTheirEntry)
{
    // The rule the other tests rely on, on a class of known layout.
    struct Known {
        virtual ~Known() = default;
        virtual void First() {}
        virtual void Second() {}
        void Plain() {}
    };
    EXPECT_EQ(EntryOf(&Known::First), 2);
    EXPECT_EQ(EntryOf(&Known::Second), 3);
    EXPECT_EQ(EntryOf(&Known::Plain), -1);
}

TEST(SlotMap, EveryOperationSitsInTheHostsSlot)
{
    using namespace Proc;
    const Slot slots[] = {
        // IRefCountable: the destructor is slot 0 (entries 0 and 1); the others follow it.
        {"IRefCountable", "AddRef", EntryOf(&IRefCountable::AddRef), 1 + 1, kRefCountableStart},
        {"IRefCountable", "GetRefCount", EntryOf(&IRefCountable::GetRefCount), 2 + 1, kRefCountableStart},
        {"IRefCountable", "Release", EntryOf(&IRefCountable::Release), 3 + 1, kRefCountableStart},

        {"IStream", "GetFormatAttribute", EntryOf(&IStream::GetFormatAttribute), 0, kStreamStart},
        {"IStream", "GetProperties", EntryOf(&IStream::GetProperties), 1, kStreamStart},
        {"IStream", "GetDuration", EntryOf(&IStream::GetDuration), 2, kStreamStart},
        {"IStream", "GetPosition", EntryOf(&IStream::GetPosition), 3, kStreamStart},
        {"IStream", "GetData", EntryOf(&IStream::GetData), 4, kStreamStart},
        {"IStream", "Seek", EntryOf(&IStream::Seek), 5, kStreamStart},
        {"IStream", "Control", EntryOf(&IStream::Control), 6, kStreamStart},
        {"IStream", "IsAvailable", EntryOf(&IStream::IsAvailable), 7, kStreamStart},
        {"IStream", "GetFormatCodecBase", EntryOf(&IStream::GetFormatCodecBase), 8, kStreamStart},
        {"IStream", "GetStatistic", EntryOf(&IStream::GetStatistic), 9, kStreamStart},
        {"IStream", "Interrupt", EntryOf(&IStream::Interrupt), 10, kStreamStart},
        {"IStream", "IsInterrupted", EntryOf(&IStream::IsInterrupted), 11, kStreamStart},
        {"IStream", "Stop", EntryOf(&IStream::Stop), 12, kStreamStart},
        {"IStream", "Accept", EntryOf(&IStream::Accept), 13, kStreamStart},

        {"IStreamRaw", "GetPacket", EntryOf(&IStreamRaw::GetPacket), 0, kStreamRawStart},
        {"IStreamRaw", "GetRawAttribute", EntryOf(&IStreamRaw::GetRawAttribute), 1, kStreamRawStart},
        {"IStreamRaw", "GetFormatCodec", EntryOf(&IStreamRaw::GetFormatCodec), 2, kStreamRawStart},
        // The host's body overrides IStream's slot 8 and adds none.
        {"IStreamRaw", "GetFormatCodecBase", EntryOf(&IStreamRaw::GetFormatCodecBase), 8, kStreamStart},

        {"IEncoder", "GetEncoderFlag", EntryOf(&IEncoder::GetEncoderFlag), 0, kEncoderStart},
        {"IEncoder", "GetCodecId", EntryOf(&IEncoder::GetCodecId), 1, kEncoderStart},
        {"IEncoder", "GetOriginCodecId", EntryOf(&IEncoder::GetOriginCodecId), 2, kEncoderStart},
        {"IEncoder", "ReconfigureColorspaceConverter", EntryOf(&IEncoder::ReconfigureColorspaceConverter), 3,
         kEncoderStart},
        {"IEncoder", "GetOriginEncoderObject", EntryOf(&IEncoder::GetOriginEncoderObject), 4, kEncoderStart},

        {"stream base hooks", "AcceptImpl", Hooks::Accept(), 0, kHookStart},
        {"stream base hooks", "ReadPacketImpl", Hooks::ReadPacket(), 1, kHookStart},
        {"stream base hooks", "SeekImpl", Hooks::Seek(), 2, kHookStart},
        {"stream base hooks", "ControlImpl", Hooks::Control(), 3, kHookStart},
    };
    for (const Slot& s : slots) {
        EXPECT_EQ(s.entry, s.start + s.slot) << s.table << "::" << s.operation << " is entry " << s.entry
                                             << ", the host calls entry " << s.start + s.slot << " for it";
    }
}

// The host's calls: through its own declaration of the table, on the object's counted part.
// (The sanitizer's check of the object's dynamic type is off here: this object is none of the
// host's declared type by construction; only the table is shared.)
#if defined(__clang__) || defined(__GNUC__)
#define OMBRIX_NO_VPTR_CHECK __attribute__((no_sanitize("vptr")))
#else
#define OMBRIX_NO_VPTR_CHECK
#endif

const HostRefCountable* AsHostSees(const IRefCountable* object)
{
    return reinterpret_cast<const HostRefCountable*>(object);
}
OMBRIX_NO_VPTR_CHECK std::uint32_t HostAddRef(const IRefCountable* object)
{
    return AsHostSees(object)->AddRef();
}
OMBRIX_NO_VPTR_CHECK std::uint32_t HostGetRefCount(const IRefCountable* object)
{
    return AsHostSees(object)->GetRefCount();
}
OMBRIX_NO_VPTR_CHECK std::uint32_t HostRelease(const IRefCountable* object)
{
    return AsHostSees(object)->Release();
}

// Runs in a child process: a wrong table lands these calls in other operations (a destructor
// among them), which must fail the test, not take the test program down. Exits 0 when every
// answer is right, 1 after printing what was wrong.
[[noreturn]] void CountThroughTheHostsTable()
{
    int wrong = 0;
    auto check = [&wrong](const char* what, std::uint32_t got, std::uint32_t expected) {
        if (got != expected) {
            std::fprintf(stderr, "%s: %u, expected %u\n", what, got, expected);
            ++wrong;
        }
    };
    {
        const char* buildDir = std::getenv("OMBRIX_BUILD_DIR");
        if (!buildDir)
            throw std::runtime_error("OMBRIX_BUILD_DIR is not set");
        const Proc::PluginLoader plugin(std::string(buildDir) + "/" + OMBRIX_PLUGIN_FOLDER +
                                        Proc::PluginFileName("EncoderLossless"));
        auto parent = FakeParentStream::Make();
        parent->SetFormatCodec(FakeParentStream::MakeAudioFormatCodec());
        boost::intrusive_ptr<Proc::IStreamRaw> encoder = plugin.GetFactories().front()(parent);
        const IRefCountable* counted = encoder.get();
        check("count after the factory", encoder->GetRefCount(), 1);
        check("parent's count with the encoder on it", parent->GetRefCount(), 2);

        check("host AddRef", HostAddRef(counted), 2);
        check("count after host AddRef", encoder->GetRefCount(), 2);
        check("host GetRefCount", HostGetRefCount(counted), 2);
        check("host Release", HostRelease(counted), 1);
        check("count after host Release", encoder->GetRefCount(), 1);

        // The host's Release of the last reference destroys the encoder, which lets go of its parent.
        encoder.detach();
        check("host Release of the last reference", HostRelease(counted), 0);
        check("parent's count after the encoder went", parent->GetRefCount(), 1);
    }
    std::fflush(stderr);
    std::_Exit(wrong == 0 ? 0 : 1);
}

TEST(SlotMap, HostCountsAnEncoderOfTheLoadedPluginThroughItsOwnTable)
{
    av_log_set_level(AV_LOG_ERROR);
    // A fresh process per check (the test program has threads of its own).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CountThroughTheHostsTable(), testing::ExitedWithCode(0), "")
        << "a host counting references through the slot map reaches other operations of the encoder";
}

}  // namespace
}  // namespace Ombrix::Testing
