// studio through a recording canvas: the wordmark's blocks, the comet and the fade over time.
#include <gtest/gtest.h>

#include <cmath>

#include "recording_canvas.hpp"
#include "screen/palette.hpp"
#include "screen/studio.hpp"
#include "screen/wordmark.hpp"

namespace launcher::screen {
namespace {

using gfx::Colour;
using testing::Call;
using testing::Op;
using testing::RecordingCanvas;

// Block and fade colours as the picture draws them, written out here so that a change in studio's
// own values makes the tests fail.
constexpr Colour BLOCK{255, 243, 212};
constexpr Colour FADE{8, 27, 42};

std::size_t block_count() {
  // One block is drawn per set bit, so counting bits follows the glyph table: a row of 0b10110
  // adds 3.
  std::size_t n = 0;
  for (const Glyph& g : WORDMARK_GLYPHS) {
    for (const std::uint8_t row : g) n += static_cast<std::size_t>(__builtin_popcount(row));
  }
  return n;
}

// One run of studio at time t, with its calls sorted by kind. The split rests on draw order: the
// last filled rectangle is the fade and those before it are letter blocks. At least one fill must
// have been recorded, since end() - 1 and back() need it.
struct Frame {
  RecordingCanvas canvas;
  std::vector<Call> blocks, lines, triangles;
  Call fade{};

  Frame(float w, float h, float t) {
    studio(canvas, w, h, t);
    const auto fills = canvas.of(Op::FillRect);
    blocks.assign(fills.begin(), fills.end() - 1);
    fade = fills.back();
    lines = canvas.of(Op::Line);
    triangles = canvas.of(Op::Triangle);
  }
};

void expect_same(const std::vector<Call>& a, const std::vector<Call>& b) {
  // A failed ASSERT leaves this helper, which keeps the loop from indexing past the shorter list.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].op, b[i].op) << i;
    EXPECT_EQ(a[i].colour, b[i].colour) << i;
    EXPECT_EQ(a[i].rect, b[i].rect) << i;
    EXPECT_EQ(a[i].a, b[i].a) << i;
    EXPECT_EQ(a[i].b, b[i].b) << i;
    EXPECT_EQ(a[i].c, b[i].c) << i;
    EXPECT_EQ(a[i].thickness, b[i].thickness) << i;
    EXPECT_EQ(a[i].camera, b[i].camera) << i;
  }
}

TEST(Studio, AtTimeZeroEverythingIsHiddenAndLow) {
  Frame f(1000, 600, 0);
  const auto& calls = f.canvas.calls;
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0].op, Op::Clear);
  EXPECT_EQ(calls[0].colour, palette::NIGHT);
  EXPECT_EQ(calls[1].op, Op::Camera);
  EXPECT_EQ(calls[1].camera, gfx::Camera::fitted(1000, 600));
  ASSERT_EQ(f.blocks.size(), block_count());
  // First block: F, row 0, column 0; x0 = 508 - 48 * 6 = 220, 38 units low, transparent.
  EXPECT_EQ(f.blocks[0].rect, (gfx::Rect{220, 218 + 38, 16.25f, 17.25f}));
  for (const Call& b : f.blocks) {
    // Comparing the whole colour shows that hiding a block changes its alpha alone; the next check
    // pins that alpha without relying on with_alpha.
    EXPECT_EQ(b.colour, BLOCK.with_alpha(0));
    EXPECT_EQ(b.colour.a, 0);
  }
  // The trail keeps its 80 segments even before the flight starts; they all collapse onto the
  // starting point.
  ASSERT_EQ(f.lines.size(), 80u);
  for (const Call& l : f.lines) {
    EXPECT_EQ(l.a, (gfx::Vec2{226, 367}));
    EXPECT_EQ(l.b, (gfx::Vec2{226, 367}));
  }
  ASSERT_EQ(f.triangles.size(), 4u);
  EXPECT_EQ(f.triangles[0].c, (gfx::Vec2{226, 367}));  // a star of size 0
  // Fade last, in window coordinates after the camera reset, fully transparent.
  EXPECT_EQ(calls[calls.size() - 2].op, Op::ResetCamera);
  EXPECT_EQ(calls.back().op, Op::FillRect);
  EXPECT_EQ(f.fade.rect, (gfx::Rect{0, 0, 1000, 600}));
  EXPECT_EQ(f.fade.colour.a, 0);
}

TEST(Studio, NegativeTimeDrawsTheSamePictureAsZero) {
  Frame zero(1000, 600, 0), before(1000, 600, -0.7f);
  expect_same(zero.canvas.calls, before.canvas.calls);
}

TEST(Studio, StillPictureHasLettersInPlaceTheFullTrailAndTheStarAtTheEnd) {
  // At 1.22 the flight is over, as (1.22 - 0.26) * 1.4 = 1.34 is past 1 and the head is held at x
  // = 226 + 525 = 751. The fade has not begun either; it starts after 1.75.
  Frame f(1000, 600, 1.22f);
  // Blocks laid on the 16 x 17 grid, letters 6 columns apart, rows top to bottom.
  std::size_t k = 0;
  for (std::size_t i = 0; i < WORDMARK_GLYPHS.size(); ++i) {
    for (int j = 0; j < 8; ++j) {
      for (int c = 0; c < 5; ++c) {
        // Bit 4 is the leftmost column, so 0b10000 sets column 0. A clear bit draws nothing and
        // must leave k alone, or later blocks are compared with the wrong cells.
        if (((WORDMARK_GLYPHS[i][static_cast<std::size_t>(j)] >> (4 - c)) & 1) == 0) continue;
        ASSERT_LT(k, f.blocks.size());
        const Call& b = f.blocks[k++];
        EXPECT_FLOAT_EQ(b.rect.x, 220 + (6 * static_cast<float>(i) + static_cast<float>(c)) * 16);
        EXPECT_NEAR(b.rect.y, 218 + 17 * j, 1e-4);
        EXPECT_EQ(b.colour, BLOCK);
      }
    }
  }
  EXPECT_EQ(k, f.blocks.size());
  ASSERT_EQ(f.lines.size(), 80u);
  EXPECT_EQ(f.lines[0].a, (gfx::Vec2{226, 367}));
  EXPECT_FLOAT_EQ(f.lines[0].thickness, 1);
  // Segment s is 1 + 4 sin(s / 80) thick, so the trail widens from 1 at the tail to about 4.34 at
  // the head.
  EXPECT_FLOAT_EQ(f.lines[79].thickness, 1 + 4 * std::sin(79.0f / 80));
  EXPECT_EQ(f.lines[79].colour, palette::GOLD);
  // The 3.14 must stay as it is: it leaves 24 sin(3.14) = 0.04, so the end is near 196.04, and an
  // exact pi would miss the tolerance of 0.001.
  const float end_y = 367 + 24 * std::sin(3.14f) - 171;
  EXPECT_FLOAT_EQ(f.lines[79].b.x, 751);
  EXPECT_NEAR(f.lines[79].b.y, end_y, 1e-3);
  for (std::size_t s = 1; s < 80; ++s) EXPECT_EQ(f.lines[s].a, f.lines[s - 1].b);
  // The star's right ray reaches size 26 + 3 sin(8.54) beyond the head.
  const float size = 26 + 3 * std::sin(7 * 1.22f);
  EXPECT_NEAR(size, 28.33, 0.01);
  EXPECT_NEAR(f.triangles[0].c.x, 751 + size, 1e-3);
  EXPECT_EQ(f.fade.colour.a, 0);
}

// The first block of each letter, in the order the letters are drawn.
std::vector<Call> first_blocks(const Frame& f) {
  std::vector<Call> firsts;
  // k is the index of the next letter's first block. It advances by the glyph's set bits, the
  // number of blocks that letter drew, so every glyph needs at least one.
  std::size_t k = 0;
  for (const Glyph& g : WORDMARK_GLYPHS) {
    firsts.push_back(f.blocks.at(k));
    for (const std::uint8_t row : g) k += static_cast<std::size_t>(__builtin_popcount(row));
  }
  return firsts;
}

TEST(Studio, LettersRiseIntoPlaceOneAfterAnother) {
  // Each letter is compared with its own block at rest, because the first set bit may lie in a
  // different row from one letter to the next.
  const std::vector<Call> rest = first_blocks(Frame(1000, 600, 1.22f));
  bool seen_first_alone = false;
  for (float t = 0; t <= 1.22f; t += 0.02f) {
    const std::vector<Call> letters = first_blocks(Frame(1000, 600, t));
    for (std::size_t i = 0; i < letters.size(); ++i) {
      const Call& letter = letters[i];
      // A later letter is never further on than the one before it.
      if (i > 0) {
        // Alpha serves as the measure of progress. Equal values are allowed, since neighbours may
        // both still be at 0 or both have reached 255.
        EXPECT_LE(letter.colour.a, letters[i - 1].colour.a) << t << " letter " << i;
      }
      // A letter still fading in is on its way, not yet in its place.
      if (letter.colour.a > 0 && letter.colour.a < 255) {
        EXPECT_NE(letter.rect.y, rest[i].rect.y) << t << " letter " << i;
      }
      EXPECT_EQ(letter.rect.x, rest[i].rect.x) << t << " letter " << i;
    }
    // Without this the loop would also pass if all letters moved together, because equal alphas
    // satisfy the check above.
    seen_first_alone =
        seen_first_alone || (letters.front().colour.a > 0 && letters.back().colour.a == 0);
  }
  EXPECT_TRUE(seen_first_alone) << "the first letter shows before the last one starts";
}

TEST(Studio, MidFlightTheTrailEndsAtTheHeadAndTheStarGrowsWithTheFlight) {
  const float t = 0.5f;
  // Share of the flight done: (0.5 - 0.26) * 1.4 = 0.336. It would reach 1 at about t = 0.97.
  const float q = (t - 0.26f) * 1.4f;
  Frame f(1000, 600, t);
  // The sixth power holds the climb back until late: at q = 0.336 it lifts the head by only about
  // 0.25 of the 171 units, giving a head near (402.4, 387.6).
  const gfx::Vec2 head{226 + 525 * q, 367 + 24 * std::sin(3.14f * q) - 171 * std::pow(q, 6.0f)};
  ASSERT_EQ(f.lines.size(), 80u);
  // Segments divide the flown part evenly, so segment 40 of 80 starts at q / 2, here x = 314.2.
  EXPECT_NEAR(f.lines[40].a.x, 226 + 525 * q / 2, 1e-3);
  EXPECT_NEAR(f.lines[79].b.x, head.x, 1e-3);
  EXPECT_NEAR(f.lines[79].b.y, head.y, 1e-3);
  const float size = (26 + 3 * std::sin(7 * t)) * q;
  ASSERT_EQ(f.triangles.size(), 4u);
  EXPECT_NEAR(f.triangles[0].c.x, head.x + size, 1e-3);  // right ray tip
  EXPECT_NEAR(f.triangles[3].c.y, head.y - size, 1e-3);  // up ray tip
}

TEST(Studio, FadeCoversTheWholeWindowByTheEnd) {
  const struct {
    float t;
    std::uint8_t alpha;
  } cases[] = {{1.75f, 0}, {1.925f, 128}, {2.1f, 255}, {5.0f, 255}};
  for (const auto& c : cases) {
    Frame f(1400, 700, c.t);
    EXPECT_EQ(f.fade.rect, (gfx::Rect{0, 0, 1400, 700})) << c.t;
    EXPECT_EQ((Colour{f.fade.colour.r, f.fade.colour.g, f.fade.colour.b}), FADE) << c.t;
    EXPECT_NEAR(f.fade.colour.a, c.alpha, 1) << c.t;
  }
}

TEST(Studio, OtherAspectKeepsTheDesignSpaceCentred) {
  Frame f(2000, 600, 1.22f);
  const gfx::Camera cam = f.canvas.calls[1].camera;
  EXPECT_EQ(cam.centre, (gfx::Vec2{500, 300}));
  // Height is the tighter side: 600 / 600 = 1 against 2000 / 1000 = 2. Both axes use the scale 1,
  // so nothing is stretched.
  EXPECT_FLOAT_EQ(cam.zoom.x, 2.0f * 1 / 2000);
  EXPECT_FLOAT_EQ(cam.zoom.y, 2.0f * 1 / 600);
}

}  // namespace
}  // namespace launcher::screen
