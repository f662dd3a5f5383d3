// What the objects of a photo say about it: confidence bands, the signals of the
// review page, and how quillon-eval --doubt scores a ranking of photos by them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/teeth_fixtures.h"
#include "tools/batch/doubt.h"
#include "tools/eval/eval_doubt.h"

namespace {

using qln::batch::ConfidenceBand;

// A tooth straight from block() counts as manual in the tests below, so the flag has to be set
// along with the confidence for the tooth to fall into a High, Medium or Low band.
qln::Tooth automatic(qln::Rect box, float confidence)
{
    qln::Tooth tooth = fixtures::block(box);
    tooth.automatic = true;
    tooth.confidence = confidence;
    return tooth;
}

TEST(Doubt, ConfidenceBandsHaveTheirLowerLimitsInside)
{
    // Each limit is tried on the value itself and just under it: 0.9 is High and 0.8999 Medium,
    // 0.8 is Medium and 0.7999 Low. An automatic tooth whose confidence is negative or NaN has no
    // usable value and goes to Manual, not Low. NaN fails every ordered comparison, so a plain
    // fall-through to the lowest band would get it wrong.
    const struct {
        bool automatic;
        float confidence;
        ConfidenceBand band;
    } cases[] = {
        {true, 0.97f, ConfidenceBand::High},   {true, 0.9f, ConfidenceBand::High},
        {true, 0.8999f, ConfidenceBand::Medium}, {true, 0.8f, ConfidenceBand::Medium},
        {true, 0.7999f, ConfidenceBand::Low},  {true, 0.0f, ConfidenceBand::Low},
        {true, -1.0f, ConfidenceBand::Manual}, {true, std::nanf(""), ConfidenceBand::Manual},
        {false, 0.95f, ConfidenceBand::Manual},
    };
    for (const auto& c : cases) {
        qln::Tooth tooth = fixtures::block({1, 1, 2, 2});
        tooth.automatic = c.automatic;
        tooth.confidence = c.confidence;
        EXPECT_EQ(qln::batch::confidenceBand(tooth), c.band) << c.automatic << " " << c.confidence;
    }
}

TEST(Doubt, SignalsCountTheObjectsByBandAndOnTheEdge)
{
    // A 100 x 80 photo: one object against each border, one inside, one manual, one empty.
    std::vector<qln::Tooth> teeth = {automatic({0, 30, 10, 10}, 0.95f), automatic({40, 0, 10, 10}, 0.85f),
                                     automatic({90, 30, 10, 10}, 0.75f), automatic({40, 70, 10, 10}, 0.91f),
                                     automatic({40, 30, 10, 10}, 0.84f), fixtures::block({60, 30, 10, 10}),
                                     qln::Tooth{}};
    const qln::batch::PhotoSignals s = qln::batch::photoSignals(teeth, 100, 80);
    // The default-constructed tooth is left out of the count, while the manual one is in it: five
    // automatic and one manual make 6.
    EXPECT_EQ(s.objects, 6);
    EXPECT_EQ(s.automatic, 5);
    // Touching is enough: x = 0, y = 0, 90 + 10 = 100 and 70 + 10 = 80 each reach a border.
    EXPECT_EQ(s.edgeObjects, 4);
    EXPECT_EQ(s.highObjects, 2);
    EXPECT_EQ(s.mediumObjects, 2);
    EXPECT_EQ(s.lowObjects, 1);
    // Only automatic teeth enter the mean: (0.95 + 0.85 + 0.75 + 0.91 + 0.84) / 5 = 0.86, and the
    // doubt is what is missing to 1, 0.14.
    EXPECT_NEAR(s.meanConfidence, 0.86f, 1e-6);
    EXPECT_FLOAT_EQ(s.lowestConfidence, 0.75f);
    EXPECT_NEAR(qln::batch::doubtScore(s), 0.14, 1e-6);
    EXPECT_TRUE(qln::batch::needsLook(s)) << "a mean below 0.88";

    // The end of the range is exclusive, so 0.85 and 0.75 go and the mean rises to 2.70 / 3 =
    // 0.90.
    teeth.erase(teeth.begin() + 1, teeth.begin() + 3);  // 0.95, 0.91, 0.84 and the manual one
    EXPECT_FALSE(qln::batch::needsLook(qln::batch::photoSignals(teeth, 100, 80)));
    EXPECT_EQ(qln::batch::photoSignals(teeth, 100, 80).edgeObjects, 2);

    // Nothing found needs a look; rectangles alone carry no confidence to doubt.
    const qln::batch::PhotoSignals none = qln::batch::photoSignals({}, 100, 80);
    EXPECT_TRUE(qln::batch::needsLook(none));
    // -1 marks a mean with no automatic object behind it.
    EXPECT_EQ(none.meanConfidence, -1.0f);
    const qln::batch::PhotoSignals manual = qln::batch::photoSignals({fixtures::block({5, 5, 4, 4})}, 100, 80);
    EXPECT_FALSE(qln::batch::needsLook(manual));
    EXPECT_EQ(qln::batch::doubtScore(manual), 0.0);
}

TEST(DoubtEvaluation, CountsTheWorstPhotosAmongTheFirstOfARanking)
{
    auto photo = [](double f1, int objects, float mean) {
        qln::eval::DoubtPhoto p;
        p.f1 = f1;
        p.signals.objects = p.signals.automatic = objects;
        p.signals.meanConfidence = mean;
        return p;
    };
    // Eight photos; the quarter of lowest F1 is photos 5 (nothing found) and 2.
    const std::vector<qln::eval::DoubtPhoto> photos = {photo(0.9, 10, 0.95), photo(0.8, 10, 0.90),
                                                       photo(0.3, 10, 0.93), photo(0.7, 10, 0.80),
                                                       photo(0.6, 10, 0.92), photo(0.0, 0, -1.0f),
                                                       photo(0.95, 10, 0.96), photo(0.85, 10, 0.91)};
    // The expected order holds only while the ranking by mean confidence stays first in the list.
    const qln::eval::DoubtRanking& byMean = qln::eval::doubtRankings().front();
    const std::vector<size_t> order = qln::eval::rankedByDoubt(photos, byMean);
    // Lowest mean comes first, and the -1 of the empty photo puts it ahead of 0.80.
    EXPECT_EQ(order, (std::vector<size_t>{5, 3, 1, 7, 4, 2, 0, 6}));
    EXPECT_EQ(qln::eval::worstFoundFirst(photos, order, 0.25), 1u) << "photo 5 is first, photo 2 sixth";
    EXPECT_EQ(qln::eval::worstFoundFirst(photos, order, 0.10), 1u) << "one photo: the one of lowest F1";
    EXPECT_EQ(qln::eval::worstFoundFirst(photos, order, 0.5), 2u) << "of photos 5, 2, 4, 3: 5 and 3";
    // This order runs from best F1 to worst, so its first two, 6 and 0, miss both 5 and 2.
    EXPECT_EQ(qln::eval::worstFoundFirst(photos, {6, 0, 7, 1, 3, 4, 2, 5}, 0.25), 0u);
}

}  // namespace
