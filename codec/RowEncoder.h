// RowEncoder.h: TRowEncoder, the encoder for a picture whose rows arrive a few at a time, as a
// decoder makes them (convert's pipeline); no bitmap of the whole picture is needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace monoka {

class TStream;
class TTessel;
struct TRowEncoderState;

// Encodes the Width x Height picture whose rows Rows receives, top to bottom, into Jpeg's FData:
// the bytes Jpeg.Encode() writes for a bitmap of those pixels, with Jpeg's coding parameters
// (quality, sampling, grey, restart rows). Each MCU row is made and coded as soon as its rows are
// in. Encode's progress reports come all together at Finish, once every row is coded: in a
// pipeline they follow the decoder's, as when the encoding starts after the decoding.
class TRowEncoder {
public:
    // Checks the size and the parameters and writes the headers, as Encode does before its first
    // MCU row; raises Encode's failures for them (without a progress report). Threads 1: each MCU
    // row is made and coded by Rows as soon as its rows are in. Otherwise Rows only makes it (colour
    // conversion, transform, quantisation, on whatever thread gives the rows), and the made rows
    // are coded in order by CodeReady (another thread's turns, such as the decoding thread's),
    // by Rows when a few are waiting, and by Finish.
    TRowEncoder(TTessel& Jpeg, std::int32_t Width, std::int32_t Height, int Threads = 1);
    // Without Finish, Jpeg keeps no encoded bytes.
    ~TRowEncoder();
    TRowEncoder(const TRowEncoder&) = delete;
    TRowEncoder& operator=(const TRowEncoder&) = delete;

    // The next Count rows of Width 24-bit pixels (blue, green, red), Stride bytes apart.
    void Rows(const std::uint8_t* Pixels, std::ptrdiff_t Stride, std::int32_t Count);
    // Codes the rows made so far that are next in order, unless another thread is coding them.
    void CodeReady();
    // For a thread that would otherwise wait for the one giving the rows (the decoding thread,
    // whose next hand-over waits for the sample thread): a piece of the transforms of the MCU row
    // being made, if any is left; false when there was none. CanHelp: some piece is left now.
    // Wake, when set, is called (on the making thread) each time a row's pieces become available,
    // so that such a thread's wait can end; set it to an empty function before what it calls goes.
    bool Help();
    bool CanHelp() const;
    void SetHelperWake(std::function<void()> Wake);
    // After the last row (and every MCU row coded): the progress reports, the end of the scan and EOI.
    void Finish();
    // From now on the encoded bytes after the SOI go to Out as they are made, a few tens of kilobytes
    // at a time, on the thread that codes them, instead of staying in Jpeg's FData (which keeps
    // only what is not written yet). Call before the first row; the caller writes the SOI.
    void WriteTo(TStream& Out);

private:
    TTessel& FJpeg;
    std::unique_ptr<TRowEncoderState> FState;
};

}  // namespace monoka
