// Tessel.h: TTessel, the codec's picture class: a JPEG picture held encoded (FData), decoded (FBitmap)
// or both, with every coding parameter the decoder reads and the encoder writes (ITU T.81 baseline, JFIF).
//
// The stages of the codec are operations of this class, each defined in the file of its stage:
// common/ holds what both directions use, decoder/ and encoder/ one direction each, every stage's
// plain form beside its faster one. codec/README.md maps the files to the stages. The fields are
// open to every stage (and to the stages' tests); the faster paths are free functions on a TTessel&
// or live in the run states (DecodeRun.h, EncodeRun.h). The row encoder of RowEncoder.h encodes a
// picture given a few rows at a time.
#pragma once

#include "codec/common/BinaryValue.h"
#include "codec/decoder/DecodeRun.h"
#include "codec/encoder/EncodeRun.h"
#include "codec/common/Huffman.h"
#include "codec/common/Quantisation.h"
#include "codec/common/SamplePlanes.h"
#include "codec/TesselMessages.h"
#include "codec/common/Transforms.h"
#include "platform/Exceptions.h"
#include "platform/Graphics.h"
#include "platform/Streams.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace monoka {

// Every failure of the codec's own; messages start with "Tessel: ".
class ETessel : public Exception {
public:
    explicit ETessel(std::string Message) : Exception(std::move(Message)) {}
};

// One frame component: its sampling factors and the positions of its tables
// (QuantIndex in FQuantTables, DCIndex and ACIndex in FHuffmanTables).
struct TFrameComponent {
    std::uint8_t HSampling = 0;
    std::uint8_t VSampling = 0;
    std::int32_t QuantIndex = 0;
    std::int32_t DCIndex = 0;
    std::int32_t ACIndex = 0;
};

// FComponentIds of a record the frame does not have.
inline constexpr std::int16_t NoComponentId = -1;

// The no-marker restart number HandleRestart takes in search mode.
inline constexpr int RestartSearch = -1;

class TTessel : public TGraphic {
public:
    // The defaults: quality 75, sampling 2x2, 1x1, 1x1, the quality-75 tables, a bit buffer.
    TTessel();
    ~TTessel() override;
    TTessel(const TTessel&) = delete;
    TTessel& operator=(const TTessel&) = delete;
    std::string ClassName() const override { return "TTessel"; }

    // The graphic's virtual constructor, as the file-format registry calls it.
    static std::unique_ptr<TGraphic> Create();

    // ---- the graphic interface ----
    // From another TTessel (a deep copy), the platform JPEG image or a bitmap; nothing re-encodes.
    // Any other source is the platform's assignment error, and the object stays as it was.
    void Assign(TPersistent* Source) override;
    void Draw(TCanvas& Canvas, const TRect& R) override;
    bool GetEmpty() override;
    int GetWidth() override;   // fills FWidth on demand, never decodes
    int GetHeight() override;
    void SetWidth(int Value) override;   // always "Tessel: サイズを変更できません"
    void SetHeight(int Value) override;
    void LoadFromStream(TStream& Stream) override;  // captures SOI .. EOI; decodes nothing
    void SaveToStream(TStream& Stream) override;    // the held bytes, or the bitmap encoded once
    void LoadFromClipboardFormat(TClipboardFormat Format, TClipboardData Data, std::uint32_t Palette) override;
    void SaveToClipboardFormat(TClipboardFormat& Format, TClipboardData& Data, std::uint32_t& Palette) override;
    // A new table set, with the four built-in tables when Defaults. Overridable.
    virtual std::unique_ptr<THaffmanTables> CreateHuffmanTables(bool Defaults);

    std::uint8_t Quality() const { return FQuality; }
    // Stores the quality and rebuilds the quantisation tables at once; held encoded bytes stay.
    void SetQuality(std::uint8_t Value);
    // The picture treated as grey: drawn grey, and the next encoding writes one component. Like
    // the quality, it does not touch encoded bytes already held.
    bool Grayscale() const { return FGrayscale; }
    void SetGrayscale(bool Value);

    // ---- fields, in the declared order ----
    std::unique_ptr<TBinaryValue> FBitBuffer;  // entropy coder's bit buffer; never replaced
    std::string FComment;                      // COM text, raw bytes
    std::uint8_t FQuality = 75;
    std::uint8_t FDensityUnit = 0;             // JFIF density unit 0, 1, 2
    std::array<TFrameComponent, 3> FComponents{};  // Y, Cb, Cr
    bool FGrayBitmap = false;                  // FBitmap already holds a grey picture
    bool FGrayscale = false;                   // draw grey; write a one-component frame
    std::unique_ptr<THaffmanTables> FHuffmanTables;  // absent until needed
    std::int32_t FHeight = 0;                  // 0: not determined yet
    std::unique_ptr<TBitmap> FBitmap;          // the decoded picture, 24 bits per pixel
    std::int32_t FRestartInterval = 0;         // in MCUs, as read from or written to DRI
    std::unique_ptr<TMemoryStream> FData;      // the encoded bytes, SOI .. EOI
    TBlock FBlock{};                           // the transforms' working block, natural order
    std::vector<std::uint8_t> FQuantPrecision; // per table: 0 = 8-bit, 1 = 16-bit entries
    // Quantisation tables in zig-zag order; an entry may be absent (a DQT segment that
    // defines table 3 when two exist leaves table 2 absent).
    std::vector<std::unique_ptr<TQuantTable>> FQuantTables;
    std::int32_t FRestartRows = 0;             // encoder's restart interval in MCU rows; 0 none
    std::int32_t FWidth = 0;                   // 0: not determined yet
    std::uint16_t FXDensity = 0;
    std::uint16_t FYDensity = 0;
    // The frame header's component identifiers, by record; the records of a frame not yet read
    // stand for the identifiers 1, 2, 3 our own files use.
    std::array<std::int16_t, 3> FComponentIds{1, 2, 3};
    // What the last Decode found wrong in a file that still gave a picture: texts of
    // TesselMessages, each once, in the order met. Empty after an intact file.
    std::vector<std::string> FWarnings;
    // Bytes the capture passed over before the SOI of FData (fill bytes right before it not
    // counted): a stream with a header of its own, said as a warning by every Decode.
    std::int64_t FSkippedBytes = 0;

    // ---- the object's own internal operations ----
    void DropBitmap();  // release FBitmap; size from FData's header, or 0
    void DropData();    // release FData; size from FBitmap, or 0
    void NewBitmap();   // a new empty 24-bit FBitmap
    void DataNeeded();  // an empty FData when absent
    void ResetData();   // a new empty FData
    void AddWarning(const std::string& Text);  // into FWarnings unless it is there
    const std::vector<std::string>& Warnings() const { return FWarnings; }

    // ---- bit strings ----
    // Between a 16-bit two's complement number and the additional bits of a coefficient:
    // Encode drops the leading bits equal to bit 0; decoding turns s bits into the number.
    static void ConvertAdditionalBits(TBinaryValue& Value, bool Encode);

    // ---- Huffman tables ----
    // Creates the set when absent (empty, or the built-in tables with Defaults); an existing
    // set is cleared when not Defaults and kept when Defaults. Then maps tables to components.
    void PrepareHuffmanTables(bool Defaults);

    // ---- marker reader ----
    static std::uint16_t ReadWord(TStream& Stream);
    static std::uint16_t ReadMarker(TStream& Stream);  // a marker word after any fill bytes
    static bool BeginsHeader(std::uint16_t Marker);    // may follow SOI
    // Where a marker is due: passes over the bytes that stand before it, as libjpeg-turbo does
    // (bytes other than 0xFF, and 0xFF 0x00 pairs), leaving the stream at the marker. Returns
    // how many there were.
    static std::int64_t SkipToMarker(TStream& Stream);
    static void ReadText(TStream& Stream, std::string& S);  // up to a zero byte, which is consumed
    void ReadStream(TStream& Source);  // "Tessel: オープンに失敗しました" when there is no stream
    void ReadSizeFromHeader();
    // The first segment: JFIF density fields, or skipped. Position: just after its length.
    void ReadJfifHeader(TStream& Stream, std::uint16_t Marker, std::uint16_t Length);
    void ReadComment(TStream& Stream);
    // DHT and DQT: the tables up to the next marker, or up to End (the segment's end by its length;
    // -1: none) when a table ends there, so that what follows the segment is never read as tables.
    void ReadHuffmanTables(TStream& Stream, std::int64_t End = -1);
    void ReadQuantTables(TStream& Stream, std::int64_t End = -1);
    void ReadFrameHeader(TStream& Stream);
    // Any frame libjpeg-turbo decodes whole (progressive, SOF1, arithmetic, CMYK, RGB).
    void ReadProgressiveFrame(TStream& Stream);
    // False when Ss, Se, Ah and Al are not the sequential values 0, 63, 0, 0 (the scan decodes
    // as sequential all the same, as libjpeg-turbo decodes it).
    bool ReadScanHeader(TStream& Stream);
    int ComponentOfId(int Id) const;  // the record of a frame component identifier; -1 none
    // McusPerRow of the frame set up before, 0 when none: FRestartRows counts whole MCU rows.
    void ReadRestartInterval(TStream& Stream, std::int32_t McusPerRow);

    // ---- baseline decoder ----
    void Decode();  // FData into FBitmap
    void Decode(const TDecodeOptions& Options);  // the same, with the plain entropy decoder or a lower size limit
    void SetUpFrame(TDecodeRun& Run);  // MCU grid and planes after ReadFrameHeader
    void FetchByte(TDecodeRun& Run);
    // N: the restart marker's number, or RestartSearch to look for the next marker.
    void HandleRestart(TDecodeRun& Run, int N, bool ProcessBlock);
    void ResetInterval(TDecodeRun& Run, bool ProcessBlock);
    std::int32_t FindCode(const THaffmanTable& T) const;  // in FBitBuffer; -1 when more bits are needed
    std::int16_t DecodeValue(TDecodeRun& Run, const THaffmanTable& T, std::int32_t L);
    void ClearBlock();  // elements 1 .. 63 of FBlock become 0

    // ---- encoder ----
    void Encode();  // FBitmap into a new FData; nothing without a bitmap
    void Encode(const TEncodeOptions& Options);  // the same, with the plain coder or a row hook
    void ConvertToYcc(TBitmap& Bitmap, TYccPlanes& Planes);
    void EncodeMcuRow(TEncodeRun& Run);  // the row buffer into FBitBuffer, whole bytes to FData
    void FlushBits();  // pad with 1 bits to a whole byte, write, empty

    // ---- stream writer ----
    void WriteHeaders(TStream& Stream);  // SOI .. SOS
    static void WriteByte(TStream& Stream, std::uint8_t Value);
    // Raw false: high byte first; Raw true: low byte first.
    static void WriteWord(TStream& Stream, std::uint16_t Value, bool Raw = false);
    static void WriteText(TStream& Stream, const std::string& S);  // the bytes and a zero byte

    // ---- block transforms, in place on FBlock ----
    void ForwardDCT();  // samples 0..255 into coefficients, DC less 1024
    void InverseDCT();  // dequantised coefficients into samples (DC plus 1024), unclamped

    // ---- quantisation ----
    void MakeQuantTables();  // two tables from K.1 and K.2 scaled by FQuality
    // Entry i of table Index becomes Values[natural position of zig-zag position i].
    void SetQuantTable(std::int32_t Index, const TBlock& Values);
    void ClearQuantTables();
    // Table Index for reading; the list index error when it is outside the list or absent.
    const TQuantTable& QuantTable(std::int32_t Index) const;

    // ---- sample planes ----
    // FBlock's samples into plane C at block BlocksLeft of MCU McuIndex, clamped to 0..255,
    // chrominance repeated over the pixels it covers, cut at FWidth and FHeight.
    void PlaceBlock(TDecodeRun& Run, std::int32_t McuIndex, std::uint8_t C);
    // Bitmap becomes FWidth x FHeight, converted from the planes (row y at y * Stride).
    void YccToBitmap(const TYccPlanes& Planes, TBitmap& Bitmap, std::int32_t Stride);

protected:
    friend class TRowEncoder;  // gives Encode's progress reports for the rows it encoded

    // To another TTessel, a bitmap or the platform JPEG image (decoding once); else the platform's error.
    void AssignTo(TPersistent* Dest) override;
};

// Registers TTessel for "jpg" and "jpeg" ("JPEGイメージ") and fills the cosine table. Called once
// from each program's start-up, before any picture is read or written.
void RegisterTesselFormat();
void UnregisterTesselFormat();

// Registration for the length of a program's run: registers on construction, unregisters when
// the program's main routine ends.
class TTesselFormatRegistration {
public:
    TTesselFormatRegistration() { RegisterTesselFormat(); }
    ~TTesselFormatRegistration() { UnregisterTesselFormat(); }
    TTesselFormatRegistration(const TTesselFormatRegistration&) = delete;
    TTesselFormatRegistration& operator=(const TTesselFormatRegistration&) = delete;
};

}  // namespace monoka
