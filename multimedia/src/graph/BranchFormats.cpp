/*
 * Words the message for a topology branch whose two ends share no format. refusedBranchWords reads
 * the media types of the source node and the output node through their type handlers, and turns
 * each into a short text. It compares sizes and rates first and falls back to subtypes when those
 * would not show the difference. A handler or list that cannot be read becomes an empty list,
 * worded as "no format", so the message is still built.
 */
#include "BranchFormats.h"

#include <wincompat/ComPtr.h>
#include <wincompat/MFDescriptors.h>
#include <wincompat/MFGuids.h>
#include <wincompat/MFMediaSink.h>

#include <QStringList>

#include <algorithm>

namespace vorn {
namespace {

// Two decimals always leave a point in the text, so trimming zeros cannot reach the whole part:
// 100/1 goes "100.00", "100.", "100", and 30000/1001 gives "29.97". The denominator must not be 0;
// formatWords checks it.
QString rateWords(UINT32 numerator, UINT32 denominator)
{
    QString text = QString::number(static_cast<double>(numerator) / denominator, 'f', 2);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

// A subtype's usual name: its FOURCC ("NV12", "YUY2"), else the name of those that have none.
QString subtypeName(const GUID& subtype)
{
    const struct {
        const GUID* subtype;
        const char* name;
    } named[] = {{&MFVideoFormat_RGB32, "RGB32"}, {&MFVideoFormat_ARGB32, "ARGB32"}, {&MFVideoFormat_RGB24, "RGB24"},
                 {&MFAudioFormat_PCM, "PCM"},     {&MFAudioFormat_Float, "float"}};
    for (const auto& entry : named)
        if (*entry.subtype == subtype)
            return QLatin1String(entry.name);
    QString fourcc;
    // The first character is in the lowest byte, so NV12 reads N, V, 1, 2. One unprintable byte
    // rejects the whole code: a Data1 of 0x55 becomes "subtype 00000055".
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>((subtype.Data1 >> shift) & 0xff);
        if (c < ' ' || c > '~')
            return QStringLiteral("subtype %1").arg(subtype.Data1, 8, 16, QLatin1Char('0'));
        fourcc += QLatin1Char(c);
    }
    return fourcc;
}

QString subtypeWords(IMFMediaType* type)
{
    GUID subtype{};
    return SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) ? subtypeName(subtype) : QStringLiteral("no subtype");
}

// Each distinct format (or, with bySubtype, each distinct subtype) of the handler's types, in the
// handler's order.
QStringList handlerWords(IMFMediaTypeHandler* handler, bool bySubtype)
{
    QStringList words;
    DWORD count = 0;
    if (!handler || FAILED(handler->GetMediaTypeCount(&count)))
        return words;
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IMFMediaType> type;
        // A type that cannot be read is skipped, and the rest are still listed.
        if (FAILED(handler->GetMediaTypeByIndex(i, &type)))
            continue;
        const QString text = bySubtype ? subtypeWords(type.Get()) : formatWords(type.Get());
        // Types that differ only in what the text leaves out, such as the subtype at one size and
        // rate, give one entry.
        if (!words.contains(text))
            words << text;
    }
    return words;
}

// Returns null when the node has no stream descriptor; handlerWords turns that into an empty list.
ComPtr<IMFMediaTypeHandler> sourceHandler(IMFTopologyNode* node)
{
    ComPtr<IMFStreamDescriptor> stream;
    ComPtr<IMFMediaTypeHandler> handler;
    if (SUCCEEDED(node->GetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, IID_PPV_ARGS(&stream))))
        stream->GetMediaTypeHandler(&handler);
    return handler;
}

ComPtr<IMFMediaTypeHandler> sinkHandler(IMFTopologyNode* node)
{
    ComPtr<IUnknown> object;
    ComPtr<IMFStreamSink> stream;
    ComPtr<IMFMediaTypeHandler> handler;
    // The node's object may be something other than a stream sink; the result is then null.
    if (SUCCEEDED(node->GetObject(&object)) && SUCCEEDED(object.As(&stream)))
        stream->GetMediaTypeHandler(&handler);
    return handler;
}

QString joined(const QStringList& words)
{
    return words.isEmpty() ? QStringLiteral("no format") : words.join(QStringLiteral(" or "));
}

} // namespace

// Tries frame size, then audio rate, then the subtype alone, giving for example "1920x1080 at
// 29.97", "48000 Hz, 2 channels" or "NV12".
QString formatWords(IMFMediaType* type)
{
    UINT32 a = 0, b = 0;
    if (SUCCEEDED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &a, &b))) {
        QString text = QStringLiteral("%1x%2").arg(a).arg(b);
        // Reuses a and b, which is possible because the size is already in the text.
        if (SUCCEEDED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &a, &b)) && b != 0)
            text += QStringLiteral(" at ") + rateWords(a, b);
        return text;
    }
    if (SUCCEEDED(type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &a))) {
        QString text = QStringLiteral("%1 Hz").arg(a);
        if (SUCCEEDED(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &b)))
            text += QStringLiteral(", %1 channels").arg(b);
        return text;
    }
    return subtypeWords(type);
}

QString refusedBranchWords(const QString& sourceName, IMFTopologyNode* sourceNode, const QString& sinkName,
                           IMFTopologyNode* outputNode)
{
    const ComPtr<IMFMediaTypeHandler> source = sourceHandler(sourceNode);
    const ComPtr<IMFMediaTypeHandler> sink = sinkHandler(outputNode);
    QStringList gives = handlerWords(source.Get(), false);
    QStringList takes = handlerWords(sink.Get(), false);
    // Ends that agree on the frame size and rate, or a sink that names neither (it takes any),
    // differ in the subtype.
    const QStringList sinkSubtypes = handlerWords(sink.Get(), true);
    // The lists are equal when every sink type fell back to its subtype in formatWords, and also
    // when both are empty.
    const bool subtypeOnly = takes == sinkSubtypes ||
                             std::any_of(takes.begin(), takes.end(), [&](const QString& w) { return gives.contains(w); });
    // Both sides switch together so that like is compared with like: NV12 and YUY2 at the same
    // size and rate read "gives NV12" and "takes YUY2", not the same format twice.
    if (subtypeOnly) {
        gives = handlerWords(source.Get(), true);
        takes = sinkSubtypes;
    }
    // One arg() call fills all four places in a single pass, so a "%2" inside a name is not
    // replaced.
    return QStringLiteral("%1 gives %2, %3 takes %4").arg(sourceName, joined(gives), sinkName, joined(takes));
}

} // namespace vorn
