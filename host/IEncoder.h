#pragma once
// Encoder streams: raw streams that also tell which codec they produce.

#include <string>

#include <boost/intrusive_ptr.hpp>

#include "host/IStream.h"

namespace Ombrix::Proc {

class OMBRIX_HOST_API IEncoder : public virtual IStreamRaw {
public:
    // 0
    virtual bool GetEncoderFlag() = 0;
    // 1: the identifier of the codec this encoder produces.
    virtual std::string GetCodecId() = 0;
    // 2: the codec identifier of the lowest encoder of a run of stacked encoders.
    virtual std::string GetOriginCodecId() = 0;
    // 3: host body: does nothing; encoders that convert colour spaces override it.
    virtual void ReconfigureColorspaceConverter(unsigned char matrix, unsigned char range, unsigned char primaries);
    // 4: the object of the encoder at the origin of a run of stacked encoders; may be empty.
    virtual boost::intrusive_ptr<IRefCountable> GetOriginEncoderObject() = 0;

protected:
    ~IEncoder() override;
};

class OMBRIX_HOST_API IEncoderLossless : public virtual IEncoder {
public:
    // The name of the entry a lossless encoder appends to its parent's statistics (GetStatistic);
    // its "count" is the packets the encoder has passed on. A host finds the entry by this name.
    static constexpr const char* STATISTICS_NAME = "Ombrix::Proc::Codec::EncoderLossless::GetStatistic";

protected:
    ~IEncoderLossless() override;
};

}  // namespace Ombrix::Proc
