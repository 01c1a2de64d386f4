// CliMessages.h: every text monoka-cli itself shows (the library layers' texts are theirs), in
// Japanese as the desktop program's; %s and %d stand for what FormatMessage puts in.
#pragma once

namespace monoka::cli::CliMessages {

// Usage errors: "monoka-cli: MESSAGE", exit status 2, before any work.
inline constexpr const char* NoCommand = "コマンドが指定されていません";
inline constexpr const char* UnknownCommand = "'%s' は未知のコマンドです";
inline constexpr const char* HelpTakesOneCommand = "%s に続けられるコマンド名は1つだけです";
inline constexpr const char* VersionTakesNothing = "--version には引数を付けられません";
inline constexpr const char* UnknownOption = "'%s' は %s コマンドの未知のオプションです";
inline constexpr const char* OptionNeedsValue = "オプション %s には値が必要です";
inline constexpr const char* NumberOutOfRange = "オプション %s の値 '%s' は %d〜%d の整数ではありません";
inline constexpr const char* WeightsNotThree = "オプション --weights の値 '%s' は、コンマで区切った3つの整数ではありません";
inline constexpr const char* WeightsRefused = "オプション --weights の値 '%s' は使えません: %s";  // text, the desktop program's reason
inline constexpr const char* UnknownPreset = "'%s' は未知のプリセットです。使えるプリセット: %s";
inline constexpr const char* WeightsTwice = "重みは --weights か --preset で1度だけ指定します";
inline constexpr const char* PresetsTakesNothing = "presets には引数を付けられません ('%s')";
inline constexpr const char* ConvertNeedsInput = "convert には入力ファイルが必要です";
inline constexpr const char* ConvertNeedsOneOutput = "convert には -o か --out-dir のどちらか一方が必要です";
inline constexpr const char* OutputOfSeveral = "-o は入力が1つのときの出力ファイルです。入力が %d 個あるときは --out-dir を使ってください";
inline constexpr const char* NullWithoutList = "-0 (--null) は --files-from と一緒に使います";
inline constexpr const char* NeedsInputAndOutput = "%s には入力ファイルと出力ファイルが1つずつ必要です";
inline constexpr const char* InfoNeedsOneInput = "info には入力ファイルが1つだけ必要です";
// What convert checks before its first file (also exit status 2): the output folder, the lists
// of names, the report file; the second %s is the system's reason (SystemErrorReason).
inline constexpr const char* OutDirUnusable = "出力フォルダー %s を使えません: %s";
inline constexpr const char* NotAFolder = "フォルダーではありません";
inline constexpr const char* ListUnreadable = "ファイル一覧 %s を読めません: %s";
inline constexpr const char* StandardInput = "(標準入力)";  // the list "-" in ListUnreadable
inline constexpr const char* ReportUnusable = "レポートファイル %s を開けません: %s";

// Failures of a file that do not come from the library layers.
inline constexpr const char* InternalError = "内部エラーが発生しました";
inline constexpr const char* ReportUnwritable = "レポートファイル %s に書き込めません: %s";

// A batch: the report's text for an input skipped by --skip-existing, the closing line on
// standard error, and the progress bar's estimate of the time left.
inline constexpr const char* SkippedAsNewer = "出力ファイルが入力ファイルより新しいので、変換しませんでした";
inline constexpr const char* Summary = "変換 %d 件、スキップ %d 件、失敗 %d 件 (%s 秒)";
inline constexpr const char* StoppedSummary = "中断しました。変換 %d 件、スキップ %d 件、失敗 %d 件、未処理 %d 件 (%s 秒)";
inline constexpr const char* TimeLeft = "残り %s";

}  // namespace monoka::cli::CliMessages
