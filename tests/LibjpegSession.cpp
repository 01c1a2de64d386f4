// LibjpegSession.cpp: libjpeg-turbo sessions for the tests. libjpeg reports failures by calling
// error_exit, which must not unwind C++ frames: each session runs in a function whose own locals are
// plain data and jumps back into it with longjmp; results go to objects of the caller.
#include "LibjpegSession.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <stdexcept>

namespace monoka::test {

namespace {

// Pub must stay the first member, because libjpeg hands the callbacks only the jpeg_error_mgr
// pointer stored in err, and they cast it to the whole TErrorManager. Jump is the session's setjmp
// target, Message holds the fatal error's text, and Warnings counts level -1 messages, with
// FirstWarning holding the text of the first one.
struct TErrorManager {
    jpeg_error_mgr Pub;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
    int Warnings;
    char FirstWarning[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default error_exit and never returns to libjpeg. It formats the fatal message
// into Message, then jumps to the setjmp in MakeSession or DecompressSession, which destroys the
// session and returns false.
extern "C" void LibjpegSessionErrorExit(j_common_ptr Info)
{
    auto* Err = reinterpret_cast<TErrorManager*>(Info->err);
    (*Info->err->format_message)(Info, Err->Message);
    std::longjmp(Err->Jump, 1);
}

// Level -1 is a warning (corrupt data, premature end, extraneous bytes); higher levels are traces.
extern "C" void LibjpegSessionEmitMessage(j_common_ptr Info, int Level)
{
    auto* Err = reinterpret_cast<TErrorManager*>(Info->err);
    // Trace messages are dropped, so only warnings are counted.
    if (Level >= 0) return;
    // Only the first warning's text is kept and later warnings just raise the count. For example,
    // two corrupt-data warnings give Warnings 2 and the first warning's text.
    if (Err->Warnings++ == 0) (*Info->err->format_message)(Info, Err->FirstWarning);
}

// Nothing of libjpeg's goes to stderr.
extern "C" void LibjpegSessionOutputMessage(j_common_ptr) {}

// Must run before each session so the count and both messages start empty; callers read them
// afterwards whether the session succeeded or not. jpeg_std_error installs libjpeg's defaults, and
// then the three handlers replace exit, emit and output.
void InitErrors(TErrorManager& Err)
{
    jpeg_std_error(&Err.Pub);
    Err.Pub.error_exit = LibjpegSessionErrorExit;
    Err.Pub.emit_message = LibjpegSessionEmitMessage;
    Err.Pub.output_message = LibjpegSessionOutputMessage;
    Err.Warnings = 0;
    Err.Message[0] = 0;
    Err.FirstWarning[0] = 0;
}

// Encodes Bgr; *Out is libjpeg's buffer (freed by the caller with free()).
bool MakeSession(const std::uint8_t* Bgr, const TJpegLayout* Layout, unsigned char** Out, unsigned long* OutSize,
                 TErrorManager* Err)
{
    jpeg_compress_struct Cinfo;
    Cinfo.err = &Err->Pub;
    // setjmp returns 0 on the direct call and 1 when LibjpegSessionErrorExit jumps back. On the
    // jump, the session is destroyed and the caller finds the message in Err.
    if (setjmp(Err->Jump)) {
        jpeg_destroy_compress(&Cinfo);
        return false;
    }
    jpeg_create_compress(&Cinfo);
    // With *Out null, libjpeg allocates the output buffer itself and updates *Out and *OutSize as
    // it grows. LibjpegMake therefore reads both only after the session ends.
    jpeg_mem_dest(&Cinfo, Out, OutSize);
    Cinfo.image_width = JDIMENSION(Layout->Width);
    Cinfo.image_height = JDIMENSION(Layout->Height);
    // The input rows always have three bytes per pixel in B, G, R order, whatever
    // Layout->Components says; a grey layout converts them to one component below.
    Cinfo.input_components = 3;
    Cinfo.in_color_space = JCS_EXT_BGR;
    // Must come after in_color_space is set, since it picks the file's colour space from it. It
    // must also come before every override below, which it would otherwise reset.
    jpeg_set_defaults(&Cinfo);
    if (Layout->Components == 1) jpeg_set_colorspace(&Cinfo, JCS_GRAYSCALE);
    if (Layout->Dct == TLibjpegDct::Float) Cinfo.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&Cinfo, Layout->Quality, TRUE);
    // Explicit tables replace the ones jpeg_set_quality scaled. A scale of 100 keeps the given
    // values, and TRUE clamps each value to 1..255 for a baseline file. Table T goes into slot T.
    for (std::size_t T = 0; T < Layout->QuantTables.size(); ++T) {
        unsigned int Values[64];
        // Copied into unsigned int because that is the type jpeg_add_quant_table takes.
        for (int I = 0; I < 64; ++I) Values[I] = Layout->QuantTables[T][std::size_t(I)];
        jpeg_add_quant_table(&Cinfo, int(T), Values, 100, TRUE);
    }
    // Only the first component takes the layout's factors. With the default 2 x 2, each MCU holds
    // four luminance blocks and one block of each chroma component.
    Cinfo.comp_info[0].h_samp_factor = Layout->LumaH;
    Cinfo.comp_info[0].v_samp_factor = Layout->LumaV;
    // After the grey colour space is chosen, num_components is 1, so this loop does nothing.
    for (int C = 1; C < Cinfo.num_components; ++C) {
        Cinfo.comp_info[C].h_samp_factor = 1;
        Cinfo.comp_info[C].v_samp_factor = 1;
    }
    Cinfo.restart_interval = unsigned(Layout->RestartMcus);
    Cinfo.optimize_coding = Layout->OptimiseCoding ? TRUE : FALSE;
    // Room for three scans, the most components these layouts have. libjpeg keeps the scan_info
    // pointer, so Scans must outlive jpeg_finish_compress, which it does in this frame.
    jpeg_scan_info Scans[3];
    if (Layout->ScanPerComponent) {
        for (int C = 0; C < Cinfo.num_components; ++C) {
            // Each scan codes one component with all 64 coefficients (Ss 0 to Se 63). The file
            // stays sequential but non-interleaved.
            Scans[C] = jpeg_scan_info{};
            Scans[C].comps_in_scan = 1;
            Scans[C].component_index[0] = C;
            Scans[C].Ss = 0;
            Scans[C].Se = 63;
        }
        Cinfo.scan_info = Scans;
        Cinfo.num_scans = Cinfo.num_components;
    }
    jpeg_start_compress(&Cinfo, TRUE);
    // The COM marker goes after jpeg_start_compress and before the first scanline, the only point
    // where libjpeg accepts jpeg_write_marker.
    if (!Layout->Comment.empty())
        jpeg_write_marker(&Cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(Layout->Comment.data()),
                          unsigned(Layout->Comment.size()));
    // Rows are packed with no padding; for example, a 64-pixel row is 192 bytes and row y starts
    // at byte 192 * y.
    const std::size_t RowBytes = std::size_t(Layout->Width) * 3;
    while (Cinfo.next_scanline < Cinfo.image_height) {
        // The const_cast is needed because JSAMPROW is not const.
        JSAMPROW Row = const_cast<std::uint8_t*>(Bgr) + RowBytes * Cinfo.next_scanline;
        jpeg_write_scanlines(&Cinfo, &Row, 1);
    }
    jpeg_finish_compress(&Cinfo);
    jpeg_destroy_compress(&Cinfo);
    return true;
}

// The header's fields, then the pixels, of a session whose header has been read.
void ReadPixels(jpeg_decompress_struct& Cinfo, bool Exact, TLibjpegPicture& Picture)
{
    // These fields are read straight after the header, before jpeg_start_decompress sets up the
    // output.
    Picture.Width = int(Cinfo.image_width);
    Picture.Height = int(Cinfo.image_height);
    Picture.Components = Cinfo.num_components;
    // Only three sampling pairs fit in the picture, so a fourth component's pair is not kept.
    for (int C = 0; C < 3 && C < Cinfo.num_components; ++C) {
        Picture.HSampling[std::size_t(C)] = Cinfo.comp_info[C].h_samp_factor;
        Picture.VSampling[std::size_t(C)] = Cinfo.comp_info[C].v_samp_factor;
    }
    // A component whose table slot the header never defined gives 64 zeros instead of
    // dereferencing null.
    for (int C = 0; C < 2 && C < Cinfo.num_components; ++C) {
        const JQUANT_TBL* Table = Cinfo.quant_tbl_ptrs[Cinfo.comp_info[C].quant_tbl_no];
        for (int I = 0; I < 64; ++I) Picture.QuantTables[std::size_t(C)][std::size_t(I)] = Table ? Table->quantval[I] : 0;
    }
    // Grey files are expanded to BGR as well, so Bgr always holds three bytes per pixel.
    Cinfo.out_color_space = JCS_EXT_BGR;
    if (Exact) {
        Cinfo.dct_method = JDCT_FLOAT;
        Cinfo.do_fancy_upsampling = FALSE;
    }
    jpeg_start_decompress(&Cinfo);
    // output_width and output_height are valid only after jpeg_start_decompress, so the
    // zero-filled buffer is sized here.
    const std::size_t RowBytes = std::size_t(Cinfo.output_width) * 3;
    Picture.Bgr.assign(RowBytes * Cinfo.output_height, 0);
    while (Cinfo.output_scanline < Cinfo.output_height) {
        JSAMPROW Row = Picture.Bgr.data() + RowBytes * Cinfo.output_scanline;
        jpeg_read_scanlines(&Cinfo, &Row, 1);
    }
}

void ReadCoefficients(jpeg_decompress_struct& Cinfo, TBlockGrid Grid, TLibjpegCoefficients& Result)
{
    // Reads every scan into libjpeg's block arrays, one per component, before any field below is
    // copied.
    jvirt_barray_ptr* Arrays = jpeg_read_coefficients(&Cinfo);
    Result.Width = int(Cinfo.image_width);
    Result.Height = int(Cinfo.image_height);
    Result.Components.resize(std::size_t(Cinfo.num_components));
    for (int C = 0; C < Cinfo.num_components; ++C) {
        const jpeg_component_info& Info = Cinfo.comp_info[C];
        auto& Out = Result.Components[std::size_t(C)];
        Out.H = Info.h_samp_factor;
        Out.V = Info.v_samp_factor;
        Out.BlocksWide = int(Info.width_in_blocks);
        Out.BlocksHigh = int(Info.height_in_blocks);
        // The arrays are allocated rounded up to the sampling factors, which is the MCU grid.
        Out.ArrayWide = (Out.BlocksWide + Info.h_samp_factor - 1) / Info.h_samp_factor * Info.h_samp_factor;
        // For example, take the 4:2:0 luminance of a 100 x 60 picture. width_in_blocks 13 with h 2
        // gives ArrayWide 14, while height_in_blocks 8 with v 2 stays 8.
        Out.ArrayHigh = (Out.BlocksHigh + Info.v_samp_factor - 1) / Info.v_samp_factor * Info.v_samp_factor;
        // comps_in_scan here is the last scan's count. When it is 1, Coded keeps only the
        // component's own blocks, for example 13 x 8 instead of 14 x 8.
        if (Grid == TBlockGrid::Coded && Cinfo.comps_in_scan == 1) {
            Out.ArrayWide = Out.BlocksWide;
            Out.ArrayHigh = Out.BlocksHigh;
        }
        // A component no scan named has no table latched.
        for (int K = 0; K < 64; ++K) Out.Quant[std::size_t(K)] = Info.quant_table ? Info.quant_table->quantval[K] : 0;
        // Zero-filled to ArrayWide * ArrayHigh blocks; the memcpy below copies 64 JCOEF values per
        // block into this int16_t buffer.
        Out.Values.assign(std::size_t(Out.ArrayWide) * Out.ArrayHigh * 64, 0);
        for (int Row = 0; Row < Out.ArrayHigh; ++Row) {
            // Fetched one block row at a time, read-only (FALSE), and copied at once before the
            // next access call.
            JBLOCKARRAY Rows = (*Cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&Cinfo), Arrays[C],
                                                               JDIMENSION(Row), 1, FALSE);
            for (int Column = 0; Column < Out.ArrayWide; ++Column)
                std::memcpy(Out.Values.data() + (std::size_t(Row) * Out.ArrayWide + Column) * 64, Rows[0][Column],
                            64 * sizeof(JCOEF));
        }
    }
}

// Reads Data into Picture when it is given, otherwise into Coefficients. ReadPixels and
// ReadCoefficients hold no object of their own while libjpeg runs (only the caller's objects
// change), so the longjmp that ends a failed session crosses no destructor.
bool DecompressSession(const std::uint8_t* Data, unsigned long Size, bool Exact, TLibjpegPicture* Picture, TBlockGrid Grid,
                       TLibjpegCoefficients* Coefficients, TErrorManager* Err)
{
    // Cinfo is this frame's only libjpeg state. Results go through Picture or Coefficients, which
    // belong to the caller.
    jpeg_decompress_struct Cinfo;
    Cinfo.err = &Err->Pub;
    if (setjmp(Err->Jump)) {
        jpeg_destroy_decompress(&Cinfo);
        return false;
    }
    jpeg_create_decompress(&Cinfo);
    jpeg_mem_src(&Cinfo, Data, Size);
    // TRUE turns a file without an image (tables only) into an error, which jumps back as a
    // failure.
    jpeg_read_header(&Cinfo, TRUE);
    if (Picture)
        ReadPixels(Cinfo, Exact, *Picture);
    else
        ReadCoefficients(Cinfo, Grid, *Coefficients);
    // Finishing reads on to the end of the image, so warnings met there are counted as well.
    jpeg_finish_decompress(&Cinfo);
    jpeg_destroy_decompress(&Cinfo);
    return true;
}

}  // namespace

TBytes LibjpegMake(const TBytes& Bgr, const TJpegLayout& Layout)
{
    // Null and zero, so libjpeg allocates the buffer itself.
    unsigned char* Out = nullptr;
    unsigned long OutSize = 0;
    TErrorManager Err;
    InitErrors(Err);
    const bool Ok = MakeSession(Bgr.data(), &Layout, &Out, &OutSize, &Err);
    TBytes File;
    if (Ok) File.assign(Out, Out + OutSize);
    // Freed on both paths, before any throw; free of a null pointer does nothing.
    std::free(Out);
    if (!Ok) throw std::runtime_error(std::string("libjpeg encode: ") + Err.Message);
    return File;
}

TBytes LibjpegEncode(const TBytes& Bgr, int Width, int Height, int Quality, TLibjpegDct Dct)
{
    TJpegLayout Layout;  // its defaults: three components, luminance 2 x 2
    Layout.Width = Width;
    Layout.Height = Height;
    Layout.Quality = Quality;
    Layout.Dct = Dct;
    return LibjpegMake(Bgr, Layout);
}

bool LibjpegDecode(const TBytes& File, TLibjpegPicture& Picture, std::string& Error, bool Exact)
{
    TErrorManager Err;
    InitErrors(Err);
    const bool Ok = DecompressSession(File.data(), static_cast<unsigned long>(File.size()), Exact, &Picture,
                                      TBlockGrid::Mcus, nullptr, &Err);
    // Warnings are copied even on failure, so a caller can see what came before the fatal error.
    Picture.Warnings = Err.Warnings;
    Picture.FirstWarning = Err.FirstWarning;
    if (!Ok) Error = Err.Message;
    return Ok;
}

bool LibjpegDecodeClean(const TBytes& File, TLibjpegPicture& Picture, std::string& Error, bool Exact)
{
    if (!LibjpegDecode(File, Picture, Error, Exact)) return false;
    // A decode that succeeded with warnings, such as a premature end libjpeg recovered from,
    // becomes a failure with the first warning as Error.
    if (Picture.Warnings == 0) return true;
    Error = Picture.FirstWarning;
    return false;
}

bool LibjpegReadCoefficients(const TBytes& File, TLibjpegCoefficients& Coefficients, std::string& Error, TBlockGrid Grid)
{
    TErrorManager Err;
    InitErrors(Err);
    const bool Ok =
        DecompressSession(File.data(), static_cast<unsigned long>(File.size()), false, nullptr, Grid, &Coefficients, &Err);
    Coefficients.Warnings = Err.Warnings;
    Coefficients.FirstWarning = Err.FirstWarning;
    if (!Ok) Error = Err.Message;
    return Ok;
}

double Psnr(const TBytes& A, const TBytes& B)
{
    // Mismatched or empty inputs give 0, the same result as a very poor match.
    if (A.size() != B.size() || A.empty()) return 0;
    double Sum = 0;
    for (std::size_t I = 0; I < A.size(); ++I) {
        const double D = double(A[I]) - double(B[I]);
        Sum += D * D;
    }
    // Identical inputs give a fixed 99 instead of dividing by zero.
    if (Sum == 0) return 99;
    // The mean squared error is Sum / size, and the result is 10 log10(255² / MSE). For example,
    // 1000 bytes that are each off by 1 give Sum 1000, MSE 1 and about 48.13 dB.
    return 10 * std::log10(255.0 * 255.0 * double(A.size()) / Sum);
}

}  // namespace monoka::test
