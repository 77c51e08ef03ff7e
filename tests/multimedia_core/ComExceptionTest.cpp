#include <multimedia/ComException.h>

#include <QDebug>
#include <QString>

#include <gtest/gtest.h>

#include <string>

namespace {
// What a QDebug stream made of it, without the space it puts after the last item.
std::string streamed(void (*write)(QDebug&))
{
    QString text;
    {
        QDebug debug(&text);
        write(debug);
    }
    return text.trimmed().toStdString();
}
} // namespace

TEST(ComException, CarriesResultAndText)
{
    const ComException e(E_POINTER, "Null pointer");
    EXPECT_EQ(e.hr(), E_POINTER);
    EXPECT_EQ(e.text(), QStringLiteral("Null pointer"));
    EXPECT_STREQ(e.what(), "Null pointer (0x80004003)");
    EXPECT_STREQ(ComException(E_FAIL, QStringLiteral("Gr\u00fc\u00dfe")).what(), "Gr\xc3\xbc\xc3\x9f" "e (0x80004005)");
    EXPECT_EQ(ComException(S_OK, nullptr).text(), QString());

    try {
        throw ComException(E_INVALIDARG, "Error");
    } catch (const std::exception& caught) {
        EXPECT_STREQ(caught.what(), "Error (0x80070057)");
    }
}

TEST(ComException, DebugStreamShowsQuotedTextAndHexResult)
{
    EXPECT_EQ(streamed([](QDebug& d) { d << ComException(E_POINTER, "Null pointer"); }),
              "ComException(\"Null pointer\", 0x80004003)");
    // Eight digits always, upper-case; a success code too.
    EXPECT_EQ(streamed([](QDebug& d) { d << ComException(S_FALSE, "Error"); }),
              "ComException(\"Error\", 0x00000001)");
    EXPECT_EQ(streamed([](QDebug& d) { d << ComException(MF_E_INVALIDMEDIATYPE, "Error"); }),
              "ComException(\"Error\", 0xC00D36B4)");
    // As a log line puts it, and the stream's own settings come back afterwards.
    EXPECT_EQ(streamed([](QDebug& d) {
                  d.noquote() << "Unable to enumerate FD objects:" << ComException(E_POINTER, "Null pointer") << "and"
                              << QStringLiteral("more");
              }),
              "Unable to enumerate FD objects: ComException(\"Null pointer\", 0x80004003) and more");
}
