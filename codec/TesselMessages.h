// TesselMessages.h: every text the codec shows: its error messages and its progress stage texts.
#pragma once

namespace monoka::TesselMessages {

// Raised as ETessel by the picture class, the marker reader and the decoder.
inline constexpr const char* OpenFailed = "Tessel: オープンに失敗しました";
inline constexpr const char* Unsupported = "Tessel: 未対応の形式です";
inline constexpr const char* NoJpegImage = "Tessel: JPEGイメージがありません";
inline constexpr const char* InvalidJpeg = "Tessel: JPEGイメージが不正です";
inline constexpr const char* NoImage = "Tessel: イメージがありません";
inline constexpr const char* CannotResize = "Tessel: サイズを変更できません";
inline constexpr const char* ClipboardEmpty = "Tessel: クリップボードが空か、または有効な形式のデータがありません";
// Raised as ETessel by the encoder, for pictures a baseline file cannot carry.
inline constexpr const char* NoPixels = "Tessel: 幅または高さが 0 のイメージは保存できません";
inline constexpr const char* TooLargeToSave = "Tessel: 幅または高さが 65535 を超えるイメージは保存できません";
inline constexpr const char* HuffmanCodeMissing = "Tessel: ハフマンテーブルに必要な符号がありません";
inline constexpr const char* RestartIntervalTooLarge = "Tessel: リスタート間隔が 65535 MCU を超えます";

// Warnings: what was wrong with a file that still gave a picture (TTessel::Warnings after Decode).
// The programs show them as "警告: " and the text.
inline constexpr const char* WarnDamagedData = "JPEGデータの壊れた部分を読み飛ばしました";
inline constexpr const char* WarnScanCutShort = "スキャンのデータが途中で終わっています";
inline constexpr const char* WarnExtraData = "JPEGデータに余分なバイトがあります";
inline constexpr const char* WarnNoEndMarker = "JPEGデータの終わり (EOI マーカー) がありません";
inline constexpr const char* WarnDataEndsEarly = "JPEGデータが途中で終わっています";
inline constexpr const char* WarnOther = "JPEGデータに規格外の部分があります";
inline constexpr const char* WarnBytesBeforeData = "JPEGデータの前に %d バイトの余分なデータがあります";  // the count
inline constexpr const char* WarnBytesBeforeMarker = "JPEGデータのマーカーの前に余分なバイトがあります";
inline constexpr const char* WarnScanParameters = "スキャンのパラメーターがベースラインの値ではありません";

// Raised as the platform's general Exception (unprefixed) by the bit strings and the
// Huffman code generation.
inline constexpr const char* BitsOutOfRange = "%d: 数値の範囲を超えています";  // the range error number
inline constexpr const char* BitsTextInvalid = "0 と 1 以外の文字は使用できません";
inline constexpr const char* HuffmanCodesFailed = "ハフマンコードの作成に失敗しました";

// Range error numbers of the bit strings: fixed per operation.
inline constexpr int RangeCodeValue = 5;
inline constexpr int RangeSetBit = 8;
inline constexpr int RangeToWord = 10;

// Progress stage texts.
inline constexpr const char* StageStarting = "初期化中";
inline constexpr const char* StageParsing = "解析中";
inline constexpr const char* StageDecoding = "デコード中";
inline constexpr const char* StageEncoding = "エンコード中";

// The picture file-format registry's description of "jpg" and "jpeg".
inline constexpr const char* FormatDescription = "JPEGイメージ";

}  // namespace monoka::TesselMessages
