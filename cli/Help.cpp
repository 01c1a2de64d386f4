// Help.cpp: monoka-cli's help and version texts. Each command and each option is one entry of the
// table below; the synopsis lines, the usage a usage error shows and the help pages are all made
// from it, so that an option added to the parser needs only its entry here.
#include "cli/Help.h"

#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

namespace monoka::cli {

namespace {

// One option as the help shows it: Synopsis and Label are printed as they stand, and only Text is
// wrapped.
struct TOptionEntry {
    const char* Synopsis;  // its part of the synopsis line; empty when another entry's part names it
    const char* Label;     // as the option list shows it
    const char* Text;      // one paragraph, wrapped when printed
};

// One command: FindCommand matches Name exactly, Operands follow the options on the synopsis line
// (empty for none), and Text is wrapped at two columns above its option list.
struct TCommandEntry {
    const char* Name;
    const char* Operands;
    const char* Text;
    std::vector<TOptionEntry> Options;
};

const std::vector<TCommandEntry>& Commands()
{
    // A function-local static, built on the first call and kept for the program's life, so the
    // references and pointers into it that are handed out stay valid.
    static const std::vector<TCommandEntry> Table = {
        {"convert", "[INPUT...]",
         "写真ごとに、デスクトッププログラム monoka の「開く」、「Mono」、「保存」と同じ処理をします。"
         "HEIC、AVIF、WebP、TIFFの写真は名前によらず先頭のバイトで見分けて、それぞれのライブラリで開きます"
         "（EXIFブロック、XMP、ICCプロファイルも読みます）。"
         "ほかの入力は名前が .jpg か .jpeg で終わればJPEGとして（EXIFブロックも読みます）、.png で終わればPNGとして、"
         "それ以外はビットマップファイルとして開きます。出力の形式も名前で決まります: "
         ".jpg と .jpeg は品質80のベースラインJPEGで、入力のEXIFブロックから作り直したブロックが付きます"
         "（ビットマップやPNGの入力には空の項目のブロック）。.png はPNG、それ以外はビットマップファイルです。"
         "出力は、同じ重みでそのファイル1つを開いた直後にデスクトッププログラムが保存するファイルと、"
         "バイト単位で同じです。ファイルはいったん一時ファイルに書き、完成してから出力の名前に置き換えるので、"
         "失敗しても元のファイルは残ります。入力が複数のときは、最後に変換、スキップ、失敗の件数とかかった時間を"
         "1行で書きます。Ctrl+C（SIGINT）か SIGTERM を受けると、新しいファイルを始めず、変換中のファイルは"
         "保存せずに捨て、件数の行を書いて終了します。もう一度受けるとすぐに終了します。どちらでも一時ファイルも"
         "書きかけのファイルも残りません。",
         {
             {"[--weights R,G,B]", "--weights R,G,B",
              "赤、緑、青の重み（1000分の1単位の整数、既定は 289,586,114）。負の値も使えます。"
              "全角の数字と符号、前後の空白も同じ整数として読みます。"
              "整数でない値、合計が0になる重み、合計を丸めると割る数が0になる重みは、処理を始める前に拒否します。"},
             {"[--preset NAME]", "--preset NAME",
              "名前の付いた重みを使います。NAME と重みの一覧は presets コマンドが表示します"
              "（standard は既定の重み、bt601 と bt709 はテレビの輝度の式、red などはカラーフィルターの効果、"
              "ilford-hp5 などは白黒フィルムの効果）。--weights に同じ3つの数を与えたときと、"
              "バイト単位で同じファイルになります。--weights とは一緒に使えません。"},
             {"[--quality N]", "--quality N", "JPEG出力の品質（0〜100、既定は80）。"},
             {"[--keep-metadata]", "--keep-metadata",
              "JPEGの入力のメタデータをすべて引き継ぎます: EXIFブロックをそのまま（メーカーノート、GPS、"
              "知らないタグも含めて。画像のサイズは新しい画像に合わせ、サムネイルはグレーで作り直します）、"
              "XMP、ICCプロファイル、IPTC/Photoshop、コメント、そのほかのAPPnセグメント。"
              "JFIF、JFXX、Adobe APP14、MPFは、元の符号化や書かない画像を表すので引き継ぎません。"
              "付けなければ、読んだ項目からEXIFブロックを作り直します。"},
             {"(-o OUT | --out-dir DIR)", "-o OUT", "ただ1つの入力の出力ファイル。"},
             {"", "--out-dir DIR", "入力ごとに DIR/NAME（NAME は入力のファイル名。HEIC、AVIF、WebP、TIFF の写真は拡張子を .jpg にした名前）に書きます。"},
             {"[--overwrite]", "--overwrite",
              "既にある出力ファイルを置き換えます。付けなければ、既にあるファイルには書かずにエラーにします。"},
             {"[--progress]", "--progress", "端末に進み具合のバーを表示します。"},
             {"[--jobs N]", "--jobs N",
              "最大 N 個のファイルを同時に変換します（1〜256、既定はコア数）。出力の名前が同じ入力は、"
              "指定の順に1つずつ処理します。"},
             {"[--files-from FILE [-0]]", "--files-from FILE",
              "FILE に1行に1つずつ書かれた名前も入力にします（- は標準入力、パイプも読めます）。"
              "コマンドラインに並べきれない数のファイルに使います。名前は書かれたとおりのバイト列で、"
              "空の行は飛ばし、それ以外は何も取り除きません（改行の前の CR も名前の一部です）。"
              "何度でも指定でき、入力はコマンドラインの名前のあとに一覧の順に並びます。"},
             {"", "-0, --null", "--files-from の一覧の名前を、改行ではなく NUL 文字で区切られたものとして読みます"
                                "（find -print0 の出力）。改行を含む名前も使えます。"},
             {"[--skip-existing]", "--skip-existing",
              "出力ファイルが既にあり、入力ファイルより新しい（更新日時）入力は、変換せずにスキップします。"
              "止まったバッチ（Ctrl+C、ディスクの空き不足、再起動）を同じコマンドでもう一度実行すると、"
              "残りの入力だけを変換します。出力は完成してから名前が付くので、ある出力はいつも完全なファイルです。"
              "入力より古い出力は、--overwrite がなければエラーです。"},
             {"[--report FILE]", "--report FILE",
              "入力ごとに1行のJSONを、その入力が終わるたびに FILE の末尾に書き足します（JSON Lines）。"
              "キーは input、output、status（converted、skipped、failed）、message（ないときは null）、"
              "warnings（警告の配列）、milliseconds です。UTF-8 でないファイル名のバイトは \\udcXX"
              "（XX はバイトの値）と書きます。中断で終わらなかった入力の行はありません。"},
         }},
        {"decode", "INPUT.jpg OUTPUT.bmp",
         "JPEGファイルをMonoka自身のデコーダーで（プログレッシブJPEGなどはlibjpeg-turboで）復号し、"
         "24ビットのビットマップファイルに書きます。",
         {}},
        {"encode", "INPUT.bmp OUTPUT.jpg",
         "ビットマップファイルをMonoka自身のエンコーダーで4:2:0のベースラインJPEGに符号化します。"
         "EXIFブロックは付けません。",
         {
             {"[--quality N]", "--quality N", "品質（0〜100、既定は75）。"},
             {"[--grey]", "--grey", "グレーで描いて、成分が1つのフレームに書きます。"},
         }},
        {"presets", "",
         "組み込みのプリセットを1行に1つずつ「NAME R,G,B」の形で表示します。NAME は convert --preset に"
         "渡す名前、R,G,B はその重み（--weights と同じ形）です。デスクトッププログラムの「プリセット」メニューにも"
         "同じプリセットが並びます。",
         {}},
        {"info", "INPUT.jpg",
         "JPEGファイルのEXIFブロックから読んだすべての項目を表示テキストとともに表示し、"
         "フレームのサイズとサンプリングを表示します。HEIC、AVIF、WebP、TIFFの写真では、"
         "そのEXIFブロックの項目と画像のサイズを表示します。テキストはUTF-8で出力します。",
         {
             {"[--json]", "--json",
              "1つのJSONオブジェクトとして出力します。キーは項目名（Make、Model など）と Frame です。"},
         }},
    };
    return Table;
}

// Shown only in the whole help, under their own heading; the synopsis never takes them, so
// UsageText writes their usage line itself.
const TOptionEntry GeneralOptions[] = {
    {"", "-h, --help, help [COMMAND]", "この説明を表示して終了します。COMMAND を付けるとそのコマンドの説明です。"},
    {"", "COMMAND --help", "そのコマンドの説明を表示して終了します。"},
    {"", "--version", "バージョンを表示して終了します。"},
};

const char* const Summary =
    "カラー写真を、赤、緑、青の3つの重みでグレーの画像に変換し、写真のEXIFメタデータを保存するJPEGに"
    "引き継ぎます。デスクトッププログラム monoka と同じ処理を、画面なしで行います。";

// Already broken into lines and indented, so it is appended unwrapped to both the whole help and
// one command's help.
const char* const ExitStatus =
    "終了ステータス:\n"
    "    0  すべて成功しました。\n"
    "    1  失敗したファイルがありました（ほかのファイルは処理を続けます）。\n"
    "    2  使い方の誤りです（何も処理していません）。\n"
    "  130  convert が Ctrl+C（SIGINT）で中断しました（SIGTERM では 143）。\n";

// Wrapped at column 0 and shown only at the end of the whole help.
const char* const ErrorsText =
    "エラーは1行で、標準エラー出力に「monoka-cli: FILE: MESSAGE」と書きます。MESSAGE が FILE を"
    "名指しするとき（「ファイル FILE を開けません: …」）は「monoka-cli: MESSAGE」です。"
    "壊れたJPEGファイルからでも画像が得られたときは、何が壊れていたかを警告として"
    "「monoka-cli: FILE: 警告: MESSAGE」と書き、出力を書いて終了ステータスは0のままです。";

// Counted in columns, not bytes: an ASCII character takes one column, and a character from U+1100
// up takes two.
constexpr int LineWidth = 79;

// One piece of a paragraph for wrapping: a run of ASCII without spaces, a space, or one wide
// character. Japanese text breaks between any two characters, except before closing punctuation,
// the long-vowel mark and small kana, and after opening brackets.
struct TPiece {
    // Text keeps the piece's bytes as they stand in the paragraph; Columns is its width in
    // LineWidth's units.
    std::string Text;
    int Columns = 0;
    // Set only on a piece that is one space; each space of a run is a piece of its own.
    bool Space = false;
    bool NoBreakBefore = false;
    bool NoBreakAfter = false;
};

std::vector<TPiece> SplitPieces(std::string_view Text)
{
    // Searched by code point once the piece's UTF-8 is decoded.
    static const std::u32string_view NoBreakBefore = U"、。，．）」』】ー・：？！ぁぃぅぇぉっゃゅょァィゥェォッャュョ";
    static const std::u32string_view NoBreakAfter = U"（「『【";
    std::vector<TPiece> Pieces;
    std::size_t I = 0;
    while (I < Text.size()) {
        const auto Byte = static_cast<unsigned char>(Text[I]);
        if (Byte == ' ') {
            Pieces.push_back({" ", 1, true, false, false});
            ++I;
        } else if (Byte < 0x80) {
            std::size_t End = I;
            while (End < Text.size() && Text[End] != ' ' && static_cast<unsigned char>(Text[End]) < 0x80) ++End;
            Pieces.push_back({std::string(Text.substr(I, End - I)), int(End - I), false, false, false});
            I = End;
        } else {
            // The sequence length comes from the lead byte alone: four from 0xF0, three from 0xE0,
            // otherwise two.
            const std::size_t Length = Byte >= 0xF0 ? 4 : Byte >= 0xE0 ? 3 : 2;
            char32_t Code = Byte & (Length == 4 ? 0x07 : Length == 3 ? 0x0F : 0x1F);
            for (std::size_t K = 1; K < Length && I + K < Text.size(); ++K) Code = Code << 6 | (Text[I + K] & 0x3F);
            // Any code point from U+1100 up counts as two columns: 質 and 、 take two, é takes one.
            TPiece Piece{std::string(Text.substr(I, Length)), Code >= 0x1100 ? 2 : 1, false, false, false};
            Piece.NoBreakBefore = NoBreakBefore.find(Code) != std::u32string_view::npos;
            Piece.NoBreakAfter = NoBreakAfter.find(Code) != std::u32string_view::npos;
            Pieces.push_back(Piece);
            I += Length;
        }
    }
    return Pieces;
}

// The paragraph wrapped to LineWidth columns: its first line after Indent spaces, the others after
// NextIndent (by default the same).
std::string Wrap(std::string_view Text, int Indent, int NextIndent = -1)
{
    if (NextIndent < 0) NextIndent = Indent;
    const std::vector<TPiece> Pieces = SplitPieces(Text);
    std::string Out;
    std::size_t Start = 0;
    while (Start < Pieces.size()) {
        while (Start < Pieces.size() && Pieces[Start].Space) ++Start;
        if (Start == Pieces.size()) break;
        // The longest run of pieces from Start that fits and ends where a break is allowed.
        int Columns = Indent;
        std::size_t End = Start, LastBreak = Start;
        for (; End < Pieces.size(); ++End) {
            // A break before piece End is allowed next to a space, or between two pieces when
            // neither forbids it and not both are one column wide; so 品質80の may break before 80
            // and before の, but never before 、.
            const bool Allowed = End > Start && (Pieces[End].Space || Pieces[End - 1].Space ||
                                                 (!Pieces[End].NoBreakBefore && !Pieces[End - 1].NoBreakAfter &&
                                                  !(Pieces[End].Columns == 1 && Pieces[End - 1].Columns == 1)));
            if (Allowed) LastBreak = End;
            // Only a break point after Start ends the line, so a piece wider than the line, such
            // as a long ASCII run, is kept whole and overflows rather than being split.
            if (Columns + Pieces[End].Columns > LineWidth && LastBreak > Start) break;
            Columns += Pieces[End].Columns;
        }
        // When the loop stopped early, the line ends at the last break point; when every piece
        // fit, End is the paragraph's end.
        if (End < Pieces.size()) End = LastBreak;
        std::size_t Last = End;
        while (Last > Start && Pieces[Last - 1].Space) --Last;
        Out.append(std::size_t(Indent), ' ');
        for (std::size_t K = Start; K < Last; ++K) Out += Pieces[K].Text;
        Out += '\n';
        Start = End;
        // From the second line on, NextIndent applies; UsageText's Wrap(…, 2, 6) thus sets
        // continued synopsis lines four columns deeper.
        Indent = NextIndent;
    }
    return Out;
}

std::string Synopsis(const TCommandEntry& Command)
{
    // Entries with an empty Synopsis add nothing here: --out-dir and -0 appear inside the parts
    // for -o and --files-from.
    std::string Line = std::string("monoka-cli ") + Command.Name;
    for (const TOptionEntry& Option : Command.Options) {
        if (*Option.Synopsis) Line.append(" ").append(Option.Synopsis);
    }
    if (*Command.Operands) Line.append(" ").append(Command.Operands);
    return Line;
}

std::string OptionList(const TOptionEntry* Begin, const TOptionEntry* End)
{
    std::string Out;
    for (const TOptionEntry* Option = Begin; Option != End; ++Option) {
        // The label stands alone at two columns, with its text wrapped below it at six.
        Out.append("  ").append(Option->Label).append("\n");
        Out += Wrap(Option->Text, 6);
    }
    return Out;
}

const TCommandEntry* FindCommand(const std::string& Name)
{
    for (const TCommandEntry& Command : Commands()) {
        // An exact, case-sensitive match; the first entry with the name wins.
        if (Name == Command.Name) return &Command;
    }
    return nullptr;
}

std::string CommandSection(const TCommandEntry& Command)
{
    std::string Out = Wrap(Command.Text, 2);
    // The options heading appears only for a command that has options, so decode gets its text
    // alone.
    if (!Command.Options.empty()) {
        Out += "\nオプション:\n";
        Out += OptionList(Command.Options.data(), Command.Options.data() + Command.Options.size());
    }
    return Out;
}

}  // namespace

bool IsCommand(const std::string& Name) { return FindCommand(Name) != nullptr; }

std::string UsageText()
{
    std::string Out = "使い方:\n";
    // Each synopsis is wrapped at two columns; the general line is literal and not wrapped.
    for (const TCommandEntry& Command : Commands()) Out += Wrap(Synopsis(Command), 2, 6);
    Out += "  monoka-cli --help | -h | help [COMMAND] | COMMAND --help | --version\n";
    return Out;
}

std::string HelpText()
{
    // Usage, summary, each command's section in table order, the general options, the exit status,
    // then the errors text.
    std::string Out = UsageText() + "\n" + Wrap(Summary, 0);
    for (const TCommandEntry& Command : Commands()) {
        Out.append("\n").append(Command.Name).append(" コマンド:\n");
        Out += CommandSection(Command);
    }
    Out += "\n共通のオプション:\n";
    Out += OptionList(std::begin(GeneralOptions), std::end(GeneralOptions));
    Out.append("\n").append(ExitStatus).append("\n");
    Out += Wrap(ErrorsText, 0);
    return Out;
}

std::string CommandHelpText(const std::string& Name)
{
    const TCommandEntry* Command = FindCommand(Name);
    // An unknown name gives the whole help rather than an error.
    if (!Command) return HelpText();
    // One command's help: its synopsis, its section and the exit status, without the summary or
    // the errors text.
    return "使い方:\n" + Wrap(Synopsis(*Command), 2, 6) + "\n" + CommandSection(*Command) + "\n" + ExitStatus;
}

// MONOKA_VERSION must be defined where this is compiled, as a string that std::string's + accepts.
std::string VersionText() { return std::string("monoka-cli ") + MONOKA_VERSION + "\n"; }

}  // namespace monoka::cli
