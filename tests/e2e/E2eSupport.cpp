// E2eSupport.cpp: libjpeg-turbo and exiftool as oracles. libjpeg reports failures through
// error_exit, which must not unwind C++ frames: each session runs in a function holding only plain
// data and jumps back into it with longjmp; the callers own every C++ object.
#include "E2eSupport.h"

#include "TestSupport.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

namespace monoka::test {

namespace {

struct TErrorManager {
    jpeg_error_mgr Pub;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
    bool Warned;
};

extern "C" void E2eErrorExit(j_common_ptr Info)
{
    auto* Err = reinterpret_cast<TErrorManager*>(Info->err);
    (*Info->err->format_message)(Info, Err->Message);
    std::longjmp(Err->Jump, 1);
}

// A warning (corrupt data that libjpeg recovers from) counts as a failure of what we wrote.
extern "C" void E2eEmitMessage(j_common_ptr Info, int Level)
{
    auto* Err = reinterpret_cast<TErrorManager*>(Info->err);
    if (Level < 0 && !Err->Warned) {
        (*Info->err->format_message)(Info, Err->Message);
        Err->Warned = true;
    }
}

void InitErrors(TErrorManager& Err)
{
    jpeg_std_error(&Err.Pub);
    Err.Pub.error_exit = E2eErrorExit;
    Err.Pub.emit_message = E2eEmitMessage;
    Err.Message[0] = 0;
    Err.Warned = false;
}

struct THeader {
    int Width, Height, Components;
    int H[3], V[3];
    std::uint16_t Quant[2][64];
};

// Pixels == nullptr: the header only. Otherwise Pixels must hold Width x Height x 3 bytes.
bool DecodeSession(const std::uint8_t* Data, unsigned long Size, bool Exact, std::uint8_t* Pixels, std::size_t Capacity,
                   THeader* Header, TErrorManager* Err)
{
    jpeg_decompress_struct Cinfo;
    Cinfo.err = &Err->Pub;
    if (setjmp(Err->Jump)) {
        jpeg_destroy_decompress(&Cinfo);
        return false;
    }
    jpeg_create_decompress(&Cinfo);
    jpeg_mem_src(&Cinfo, Data, Size);
    jpeg_read_header(&Cinfo, TRUE);
    Header->Width = int(Cinfo.image_width);
    Header->Height = int(Cinfo.image_height);
    Header->Components = Cinfo.num_components;
    for (int C = 0; C < 3 && C < Cinfo.num_components; ++C) {
        Header->H[C] = Cinfo.comp_info[C].h_samp_factor;
        Header->V[C] = Cinfo.comp_info[C].v_samp_factor;
    }
    for (int C = 0; C < 2 && C < Cinfo.num_components; ++C) {
        const JQUANT_TBL* Table = Cinfo.quant_tbl_ptrs[Cinfo.comp_info[C].quant_tbl_no];
        for (int I = 0; I < 64; ++I) Header->Quant[C][I] = Table ? Table->quantval[I] : 0;
    }
    if (!Pixels) {
        jpeg_destroy_decompress(&Cinfo);
        return true;
    }
    Cinfo.out_color_space = JCS_EXT_BGR;
    if (Exact) {
        Cinfo.dct_method = JDCT_FLOAT;
        Cinfo.do_fancy_upsampling = FALSE;
    }
    jpeg_start_decompress(&Cinfo);
    const std::size_t RowBytes = std::size_t(Cinfo.output_width) * 3;
    if (RowBytes * Cinfo.output_height > Capacity) {
        jpeg_destroy_decompress(&Cinfo);
        return false;
    }
    while (Cinfo.output_scanline < Cinfo.output_height) {
        JSAMPROW Row = Pixels + RowBytes * Cinfo.output_scanline;
        jpeg_read_scanlines(&Cinfo, &Row, 1);
    }
    jpeg_finish_decompress(&Cinfo);
    jpeg_destroy_decompress(&Cinfo);
    return true;
}

bool EncodeSession(const std::uint8_t* Bgr, int Width, int Height, int Quality, unsigned char** Out, unsigned long* OutSize,
                   TErrorManager* Err)
{
    jpeg_compress_struct Cinfo;
    Cinfo.err = &Err->Pub;
    if (setjmp(Err->Jump)) {
        jpeg_destroy_compress(&Cinfo);
        return false;
    }
    jpeg_create_compress(&Cinfo);
    jpeg_mem_dest(&Cinfo, Out, OutSize);
    Cinfo.image_width = JDIMENSION(Width);
    Cinfo.image_height = JDIMENSION(Height);
    Cinfo.input_components = 3;
    Cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&Cinfo);  // YCbCr, luminance 2 x 2, chrominance 1 x 1
    jpeg_set_quality(&Cinfo, Quality, TRUE);
    jpeg_start_compress(&Cinfo, TRUE);
    const std::size_t RowBytes = std::size_t(Width) * 3;
    while (Cinfo.next_scanline < Cinfo.image_height) {
        JSAMPROW Row = const_cast<std::uint8_t*>(Bgr) + RowBytes * Cinfo.next_scanline;
        jpeg_write_scanlines(&Cinfo, &Row, 1);
    }
    jpeg_finish_compress(&Cinfo);
    jpeg_destroy_compress(&Cinfo);
    return true;
}

// A JSON string starting at Json[At] == '"'; At ends after the closing quote.
std::string ParseString(const std::string& Json, std::size_t& At)
{
    std::string Out;
    for (++At; At < Json.size() && Json[At] != '"'; ++At) {
        if (Json[At] != '\\') {
            Out += Json[At];
            continue;
        }
        const char E = Json[++At];
        switch (E) {
        case 'n': Out += '\n'; break;
        case 'r': Out += '\r'; break;
        case 't': Out += '\t'; break;
        case 'b': Out += '\b'; break;
        case 'f': Out += '\f'; break;
        case 'u': {
            const unsigned Code = unsigned(std::stoul(Json.substr(At + 1, 4), nullptr, 16));
            At += 4;
            // UTF-8 of a code point below U+10000 (surrogates do not occur in what we compare).
            if (Code < 0x80) Out += char(Code);
            else if (Code < 0x800) {
                Out += char(0xC0 | (Code >> 6));
                Out += char(0x80 | (Code & 0x3F));
            } else {
                Out += char(0xE0 | (Code >> 12));
                Out += char(0x80 | ((Code >> 6) & 0x3F));
                Out += char(0x80 | (Code & 0x3F));
            }
            break;
        }
        default: Out += E;
        }
    }
    ++At;
    return Out;
}

void SkipSpace(const std::string& Json, std::size_t& At)
{
    while (At < Json.size() && std::isspace(static_cast<unsigned char>(Json[At]))) ++At;
}

// Any JSON value as text: strings unescaped, everything else as written.
std::string ParseValue(const std::string& Json, std::size_t& At)
{
    SkipSpace(Json, At);
    if (Json[At] == '"') return ParseString(Json, At);
    const std::size_t Start = At;
    int Depth = 0;
    for (; At < Json.size(); ++At) {
        const char C = Json[At];
        if (C == '"') {
            ParseString(Json, At);
            --At;
        } else if (C == '[' || C == '{') {
            ++Depth;
        } else if (C == ']' || C == '}') {
            if (Depth == 0) break;
            --Depth;
        } else if (C == ',' && Depth == 0) {
            break;
        }
    }
    std::string Text = Json.substr(Start, At - Start);
    while (!Text.empty() && std::isspace(static_cast<unsigned char>(Text.back()))) Text.pop_back();
    return Text;
}

}  // namespace

bool LibjpegDecode(const TBytes& File, TLibjpegPicture& Picture, std::string& Error, bool Exact)
{
    TErrorManager Err;
    InitErrors(Err);
    THeader Header{};
    if (!DecodeSession(File.data(), File.size(), Exact, nullptr, 0, &Header, &Err)) {
        Error = Err.Message;
        return false;
    }
    Picture.Width = Header.Width;
    Picture.Height = Header.Height;
    Picture.Components = Header.Components;
    for (int C = 0; C < 3; ++C) {
        Picture.HSampling[std::size_t(C)] = Header.H[C];
        Picture.VSampling[std::size_t(C)] = Header.V[C];
    }
    for (int T = 0; T < 2; ++T) std::copy(Header.Quant[T], Header.Quant[T] + 64, Picture.QuantTables[std::size_t(T)].begin());
    Picture.Bgr.assign(std::size_t(Header.Width) * std::size_t(Header.Height) * 3, 0);
    InitErrors(Err);
    if (!DecodeSession(File.data(), File.size(), Exact, Picture.Bgr.data(), Picture.Bgr.size(), &Header, &Err) || Err.Warned) {
        Error = Err.Message;
        return false;
    }
    return true;
}

TBytes LibjpegEncode(const TBytes& Bgr, int Width, int Height, int Quality)
{
    TErrorManager Err;
    InitErrors(Err);
    unsigned char* Out = nullptr;
    unsigned long Size = 0;
    const bool Ok = EncodeSession(Bgr.data(), Width, Height, Quality, &Out, &Size, &Err);
    TBytes File;
    if (Ok && Out) File.assign(Out, Out + Size);
    std::free(Out);
    return File;
}

double Psnr(const TBytes& A, const TBytes& B)
{
    if (A.size() != B.size() || A.empty()) return 0;
    double Sum = 0;
    for (std::size_t I = 0; I < A.size(); ++I) {
        const double D = double(A[I]) - double(B[I]);
        Sum += D * D;
    }
    if (Sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / (Sum / double(A.size())));
}

double MeanChannelSpread(const TBytes& Bgr)
{
    if (Bgr.empty()) return 0;
    double Sum = 0;
    for (std::size_t I = 0; I + 2 < Bgr.size(); I += 3) {
        const auto [Low, High] = std::minmax({Bgr[I], Bgr[I + 1], Bgr[I + 2]});
        Sum += High - Low;
    }
    return Sum / double(Bgr.size() / 3);
}

std::vector<TExiftoolObject> ParseExiftoolJson(const std::string& Json)
{
    std::vector<TExiftoolObject> Objects;
    std::size_t At = Json.find('[');
    if (At == std::string::npos) return Objects;
    ++At;
    for (;;) {
        SkipSpace(Json, At);
        if (At >= Json.size() || Json[At] != '{') break;
        ++At;
        TExiftoolObject Object;
        for (;;) {
            SkipSpace(Json, At);
            if (At >= Json.size() || Json[At] == '}') break;
            std::string Key = ParseString(Json, At);
            SkipSpace(Json, At);
            ++At;  // ':'
            const std::string Value = ParseValue(Json, At);
            for (int Copy = 1; Object.count(Key); ++Copy) Key += " (" + std::to_string(Copy) + ")";
            Object[Key] = Value;
            SkipSpace(Json, At);
            if (At < Json.size() && Json[At] == ',') ++At;
        }
        ++At;  // '}'
        Objects.push_back(std::move(Object));
        SkipSpace(Json, At);
        if (At < Json.size() && Json[At] == ',') ++At;
    }
    return Objects;
}

std::vector<TExiftoolObject> RunExiftoolJson(const std::string& Arguments, const std::vector<std::string>& Files)
{
    TTempDir Dir;
    std::string Command = "(exiftool -j " + Arguments;
    for (const std::string& File : Files) Command.append(" ").append(ShellQuote(File));
    // Only the JSON goes to the file: exiftool's summary and its warnings about files go to stderr.
    Command += " > " + ShellQuote(Dir.File("out.json")) + " 2> /dev/null)";
    RunCommand(Command);  // exits 1 when a file has no tags asked for; the objects say what was found
    const TBytes Bytes = ReadWholeFile(Dir.File("out.json"));
    std::vector<TExiftoolObject> Objects = ParseExiftoolJson(std::string(Bytes.begin(), Bytes.end()));
    // In the order of Files, matched by SourceFile.
    std::vector<TExiftoolObject> Ordered(Files.size());
    for (auto& Object : Objects) {
        const auto It = std::find(Files.begin(), Files.end(), Object["SourceFile"]);
        if (It != Files.end()) Ordered[std::size_t(It - Files.begin())] = std::move(Object);
    }
    return Ordered;
}

}  // namespace monoka::test
