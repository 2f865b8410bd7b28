// fuzz/DecompressFuzz.cpp -- DecompressRecord on arbitrary bytes.
//
// Every input is one record. Besides "no crash, no sanitizer report", the
// library must agree with the plain decoder of tests/support: the same
// verdict, and on success the same bytes, written once at the target's
// position, with the same expanded length; on refusal HERR_BAD_DATABASE,
// nothing written and an expanded length of 0.
#include <cstdint>

#include "error/HException.h"
#include "file/HFile.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/HardeningProperties.h"

namespace {

constexpr std::size_t kMaxInput = 1 << 20;
HFile* gTarget = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::SetUp();
    gTarget = new HFile();
    try {
        gTarget->MakeTemp();
        gTarget->Create(kFileTypeBINA, kCreatorAnon);
        gTarget->Open(kOpenReadWriteExclusive);
    } catch (HException*) {
        fuzz::Fail("cannot make the target file");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    const std::string failure = properties::CheckDecompress(gTarget, data, size);
    if (!failure.empty()) fuzz::Fail(failure.c_str());
    return 0;
}
