/*
 * Checks the frame codec: each frame is a four-byte big-endian length followed by its payload.
 * TakeFrame removes one complete frame from the front of a buffer, leaves a partial frame
 * untouched, and refuses an oversized length from the header alone.
 */
#include "remote/Wire.h"

#include <gtest/gtest.h>

using namespace remote::wire;

TEST(Wire, FramesRoundTripAndSplitAtTheirBoundaries)
{
    QByteArray buffer = EncodeFrame(QByteArray("first")) + EncodeFrame(QByteArray("")) +
                        EncodeFrame(QByteArray("third")).left(6);
    QByteArray payload;
    ASSERT_EQ(TakeFrame(buffer, payload), FrameStatus::Complete);
    EXPECT_EQ(payload, "first");
    ASSERT_EQ(TakeFrame(buffer, payload), FrameStatus::Complete);
    EXPECT_EQ(payload, "");
    EXPECT_EQ(TakeFrame(buffer, payload), FrameStatus::Incomplete);
    EXPECT_EQ(buffer.size(), 6); // nothing taken from a partial frame
    buffer.append("ird");
    ASSERT_EQ(TakeFrame(buffer, payload), FrameStatus::Complete);
    EXPECT_EQ(payload, "third");
    EXPECT_TRUE(buffer.isEmpty());
}

TEST(Wire, LengthIsBigEndian)
{
    // A payload of 0x0102 bytes, which is 258, puts 00 00 01 02 in the header.
    const QByteArray frame = EncodeFrame(QByteArray(0x0102, 'x'));
    EXPECT_EQ(frame.left(4), QByteArray("\x00\x00\x01\x02", 4));
}

TEST(Wire, OversizedFrameIsRefusedFromItsHeaderAlone)
{
    struct Case
    {
        QByteArray head;
        FrameStatus expected;
    };
    const Case cases[] = {
        {QByteArray("\x04\x00\x00\x00", 4), FrameStatus::Incomplete}, // exactly 64 MiB: allowed
        {QByteArray("\x04\x00\x00\x01", 4), FrameStatus::TooLarge},
        {QByteArray("\xff\xff\xff\xff", 4), FrameStatus::TooLarge},
    };
    for (const auto& c : cases) {
        // Only the four header bytes are present, and none of them may be consumed, whether the
        // frame is waiting for more data or refused.
        QByteArray buffer = c.head;
        QByteArray payload;
        quint32 announced = 0;
        EXPECT_EQ(TakeFrame(buffer, payload, &announced), c.expected) << c.head.toHex().constData();
        EXPECT_EQ(buffer.size(), 4);
    }
}
