// The Japanese face of every program's command line: the fixed words of --help (usage,
// options, the kinds of values, what an option needs or excludes), the help option itself
// and the message of a wrong command line. The manual pages are made from the same --help.
#pragma once

#include <CLI/CLI.hpp>

#include <cctype>
#include <memory>
#include <string>
#include <utility>

namespace qorvel::cli {

inline constexpr const char* kHelpHint = "使い方は --help で確かめられます。";

// The kind of an option's value, in the words of the help; CLI11 writes it first, before
// any ":" and the values allowed.
class JapaneseFormatter : public CLI::Formatter {
public:
    JapaneseFormatter()
    {
        label("Usage", "使用法");
        label("OPTIONS", "オプション");
        label("Positionals", "引数");
        label("REQUIRED", "（必須）");
        label("Needs", "次と併用");
        label("Excludes", "次とは併用不可");
        label("Env", "環境変数");
    }

    std::string make_option_opts(const CLI::Option* option) const override
    {
        std::string out = CLI::Formatter::make_option_opts(option);
        static const std::pair<const char*, const char*> kinds[] = {
            {" TEXT", " 文字列"}, {" UINT", " 整数"}, {" INT", " 整数"}, {" FLOAT", " 数値"}};
        for (const auto& [word, japanese] : kinds) {
            const std::string w = word;
            if (out.compare(0, w.size(), w) == 0 && (out.size() == w.size() || !std::isalpha(out[w.size()]))) {
                out = japanese + out.substr(w.size());
                break;
            }
        }
        return out;
    }
};

// Called at once after the app is made, before its options: they take the group's name
// from the app's defaults.
inline void useJapaneseTexts(CLI::App& app)
{
    app.formatter(std::make_shared<JapaneseFormatter>());
    app.option_defaults()->group("オプション");
    app.set_help_flag("-h,--help", "この説明を表示して終了します");
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return "コマンドラインに誤りがあります: " + std::string(e.what()) + "\n" + kHelpHint + "\n";
    });
}

} // namespace qorvel::cli
