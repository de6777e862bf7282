// The search words of typed titles in other scripts, digits, punctuation and
// emoji: the same words whatever locale the process runs under (a session
// without LANG runs under "C", a desktop under a UTF-8 locale).

#include "libs/jira/find.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace vantrel::jira {
namespace {

using Words = std::vector<std::string>;

// Sets the process's locale for the test's length and puts the old one back.
class ProcessLocale {
  public:
    explicit ProcessLocale(const char* name) : before_(std::setlocale(LC_ALL, nullptr)) {
        set = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ProcessLocale() { std::setlocale(LC_ALL, before_.c_str()); }
    ProcessLocale(const ProcessLocale&) = delete;
    ProcessLocale& operator=(const ProcessLocale&) = delete;
    bool set = false;

  private:
    std::string before_;
};

TEST(SuggestWords, LettersAndDigitsOfEveryScriptInEveryLocale) {
    struct Case {
        const char* typed;
        Words words;
    };
    const Case cases[] = {
        {"Öffnen schlägt fehl", {"Öffnen", "schlägt", "fehl"}},
        {"Café crème: ça déborde", {"Café", "crème", "ça", "déborde"}},
        {"Ошибка при сохранении файла", {"Ошибка", "при", "сохранении", "файла"}},
        {"Σφάλμα κατά την αποθήκευση", {"Σφάλμα", "κατά", "την", "αποθήκευση"}},
        {"שגיאה בשמירה", {"שגיאה", "בשמירה"}},
        {"저장 오류", {"저장", "오류"}},
        // No spaces between Chinese or Japanese words: the ideographic space,
        // the ideographic full stop and the fullwidth comma separate.
        {"保存时崩溃", {"保存时崩溃"}},
        {"保存\u3000崩溃。重启，失败", {"保存", "崩溃", "重启", "失败"}},
        {"ログイン画面が固まる", {"ログイン画面が固まる"}},
        // Digits of other scripts, superscripts, fractions and Roman numerals are numbers.
        {"خطأ ٣ في الحفظ", {"خطأ", "٣", "في", "الحفظ"}},
        {"x² grows ½ faster, chapter Ⅻ", {"x²", "grows", "½", "faster", "chapter", "Ⅻ"}},
        {"v2.3_beta crash on 100% (again)", {"v2.3_beta", "crash", "on", "100", "again"}},
        // Punctuation and symbols of any script separate, and so does an emoji.
        {"«Save» — fails… “sometimes”", {"Save", "fails", "sometimes"}},
        {"🚀launch 🔥 crash 👩‍💻dev", {"launch", "crash", "dev"}},
        {"€5 → £4 ≠ ¥3", {"5", "4", "3"}},
        {"-- ._. !? 🎉", {}},
        // Six words at most, each cut to 40 characters, not bytes.
        {"один два три четыре пять шесть семь", {"один", "два", "три", "четыре", "пять", "шесть"}},
        {"ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ ok",
         {"ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ", "ok"}},
        // Bytes that are not UTF-8 separate words and never join one.
        {"bad\xff"
         "byte caf\xc3",
         {"bad", "byte", "caf"}},
    };
    for (const char* locale : {"C", "C.UTF-8", "POSIX"}) {
        ProcessLocale in(locale);
        ASSERT_TRUE(in.set) << "this system has no " << locale << " locale";
        for (const auto& c : cases) {
            EXPECT_EQ(suggest_words(c.typed), c.words) << c.typed << " under " << locale;
        }
    }
}

TEST(SuggestWords, TheSearchIsTheSameInEveryLocale) {
    const char* typed = "Öffnen 保存 Ошибка";
    const char* jql =
        R"(summary ~ "Öffnen*" AND summary ~ "保存*" AND summary ~ "Ошибка*" ORDER BY updated DESC)";
    for (const char* locale : {"C", "C.UTF-8"}) {
        ProcessLocale in(locale);
        ASSERT_TRUE(in.set) << "this system has no " << locale << " locale";
        EXPECT_EQ(suggest_search_body(typed, {})["jql"], jql) << "under " << locale;
    }
}

} // namespace
} // namespace vantrel::jira
