// The rd command and its SVG plot: the table's fractal points against the tool's own
// encode and decode, the budgets, refusals, and well-formed SVG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ToolProcess.h"
#include "codecs/Codecs.h"
#include "measure/BdRate.h"
#include "measure/Budget.h"
#include "measure/Measure.h"
#include "picture/Picture.h"
#include "plot/SvgPlot.h"
#include "support/TestSupport.h"

namespace {

// ------------------------------------------------------------ a small XML reader

struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;  // values with entities resolved
    // Text of children is left out: <a>x<b>y</b>z</a> gives "xz" for a and "y" for b.
    std::string text;                               // the character data directly inside
};

// Reads a whole XML document strictly (one root, names that match, quoted attributes,
// known entities only); false with the place and the fault otherwise. `elements`
// receives every element in document order.
class XmlReader {
public:
    explicit XmlReader(const std::string& text) : m_text(text) {}

    // Works once per reader, since the position is not set back. Elements are appended to the
    // caller's vector, and after a failure those read so far remain in it. The fault is written
    // only on failure.
    bool Read(std::vector<Element>& elements, std::string& fault)
    {
        m_elements = &elements;
        if (m_text.compare(0, 5, "<?xml") == 0) {
            // The content of the declaration is not examined; reading goes on behind its "?>".
            const std::size_t end = m_text.find("?>");
            if (end == std::string::npos)
                return Fault(fault, "unterminated declaration");
            m_at = end + 2;
        }
        SkipSpace();
        if (!ElementAt(fault))
            return false;
        SkipSpace();
        // Only white space may follow the root. Fault returns false, so the expression both
        // reports the error and gives the result.
        return m_at == m_text.size() || Fault(fault, "content after the root element");
    }

private:
    // Returns false so that callers can report and leave in one statement. The byte named is the
    // current position, so callers must not move on before calling it.
    bool Fault(std::string& fault, const std::string& what)
    {
        fault = what + " at byte " + std::to_string(m_at);
        return false;
    }
    void SkipSpace()
    {
        // The cast is needed because isspace is undefined for negative values, which bytes of
        // UTF-8 text can be where char is signed.
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at])))
            ++m_at;
    }
    // Returns an empty string without moving when no name character stands here; the callers turn
    // that into a fault.
    std::string Name()
    {
        const std::size_t start = m_at;
        while (m_at < m_text.size() && (std::isalnum(static_cast<unsigned char>(m_text[m_at])) ||
                                        std::string_view("-_:.").find(m_text[m_at]) != std::string_view::npos))
            ++m_at;
        return m_text.substr(start, m_at - start);
    }
    // Character data up to `stop`, entities resolved; false on a stray '<' or '&'.
    bool Characters(char stop, std::string& out, std::string& fault)
    {
        static const std::map<std::string, char> kEntities = {
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        // Also ends with true when the text runs out before `stop`, so each caller has to check
        // for the end itself. `stop` is not consumed.
        while (m_at < m_text.size() && m_text[m_at] != stop) {
            const char c = m_text[m_at];
            // Can only happen inside an attribute value. Between tags '<' is the stop character
            // and ends the loop first.
            if (c == '<')
                return Fault(fault, "'<' in character data");
            if (c == '&') {
                const std::size_t semi = m_text.find(';', m_at);
                if (semi == std::string::npos)
                    return Fault(fault, "unterminated entity");
                const std::string entity = m_text.substr(m_at + 1, semi - m_at - 1);
                const auto known = kEntities.find(entity);
                // Numeric references such as &#65; are accepted by their leading '#' but not
                // decoded: each becomes a '?' in the text.
                if (known == kEntities.end() && !(entity.size() > 1 && entity[0] == '#'))
                    return Fault(fault, "unknown entity &" + entity + ";");
                out += known != kEntities.end() ? known->second : '?';
                m_at = semi + 1;
                continue;
            }
            out += c;
            ++m_at;
        }
        return true;
    }
    // Reads one element with all its children by calling itself. It starts on the '<' and leaves
    // the position just behind the element's last '>'.
    bool ElementAt(std::string& fault)
    {
        if (m_at >= m_text.size() || m_text[m_at] != '<')
            return Fault(fault, "expected an element");
        ++m_at;
        // The index is kept rather than a reference, because adding children can move the vector's
        // storage. The parent is added before its children, which gives document order.
        const std::size_t index = m_elements->size();
        m_elements->push_back({Name(), {}, {}});
        // A copy for the same reason: it is still needed for the closing tag, after the children
        // have been added.
        const std::string name = (*m_elements)[index].name;
        if (name.empty())
            return Fault(fault, "an element without a name");
        for (;;) {
            SkipSpace();
            // At the end of the text the position equals the length, which compare accepts,
            // finding nothing to match. The loop then ends in the attribute fault below.
            if (m_text.compare(m_at, 2, "/>") == 0) {
                m_at += 2;
                return true;
            }
            if (m_at < m_text.size() && m_text[m_at] == '>') {
                ++m_at;
                break;
            }
            const std::string attribute = Name();
            // The equals sign and the double quote must follow the name directly, so a=1, single
            // quotes and blanks around the sign are refused.
            if (attribute.empty() || m_text.compare(m_at, 2, "=\"") != 0)
                return Fault(fault, "a malformed attribute in <" + name + ">");
            m_at += 2;
            std::string value;
            if (!Characters('"', value, fault))
                return false;
            // Characters succeeds at the end of the text too, so the closing quote has to be
            // checked for here.
            if (m_at >= m_text.size())
                return Fault(fault, "an unterminated attribute value");
            ++m_at;
            // emplace keeps the first value and reports false for a name already present.
            if (!(*m_elements)[index].attributes.emplace(attribute, value).second)
                return Fault(fault, "attribute " + attribute + " twice");
        }
        // Alternates between character data and one child until the closing tag. The data goes to
        // the parent piece by piece.
        for (;;) {
            std::string text;
            if (!Characters('<', text, fault))
                return false;
            (*m_elements)[index].text += text;
            if (m_at >= m_text.size())
                return Fault(fault, "<" + name + "> is never closed");
            // Tested before trying a child, as both begin with '<'.
            if (m_text.compare(m_at, 2, "</") == 0) {
                m_at += 2;
                // Name() moves the position to the expected '>', so it must be evaluated before
                // the other two tests. In <svg><g></svg> it yields "svg" while g is open, and the
                // document is refused.
                if (Name() != name || m_at >= m_text.size() || m_text[m_at] != '>')
                    return Fault(fault, "a closing tag that does not match <" + name + ">");
                ++m_at;
                return true;
            }
            if (!ElementAt(fault))
                return false;
        }
    }

    // Only a reference, so the text must outlive the reader. A temporary string is enough when
    // Read is called in the same expression.
    const std::string& m_text;
    std::size_t m_at = 0;
    std::vector<Element>* m_elements = nullptr;
};

// A fault is recorded but does not stop the test, so callers may receive a partial list. The root
// is looked at only if there is one.
std::vector<Element> ParseSvg(const std::string& text)
{
    std::vector<Element> elements;
    std::string fault;
    EXPECT_TRUE(XmlReader(text).Read(elements, fault)) << fault;
    if (!elements.empty()) {
        EXPECT_EQ(elements.front().name, "svg");
    }
    return elements;
}

// The pointers lead into the given vector, so it must stay alive and unchanged while they are
// used.
std::vector<const Element*> Named(const std::vector<Element>& elements, const std::string& name)
{
    std::vector<const Element*> found;
    for (const Element& e : elements)
        if (e.name == name)
            found.push_back(&e);
    return found;
}

TEST(XmlReader, RefusesWhatIsNotWellFormed)
{
    // Each text breaks a different rule. In the third, the '<' ends the character data and is then
    // taken for the start of a child, which fails for having no name.
    for (const char* bad : {"<svg><g></svg>", "<svg a=\"1\" a=\"2\"/>", "<svg>a < b</svg>", "<svg>&nbsp;</svg>",
                            "<svg a=1/>", "<svg/><svg/>", "<svg>"}) {
        std::vector<Element> elements;
        std::string fault;
        EXPECT_FALSE(XmlReader(bad).Read(elements, fault)) << bad;
    }
}

// ------------------------------------------------------------ the plotter

TEST(SvgPlot, DrawsOnePolylinePerSeriesInRangeWithEscapedText)
{
    plot::Chart chart;
    chart.title = "R & D <test>";
    chart.xLabel = "bits \"per\" pixel";
    chart.yLabel = "PSNR";
    chart.xMin = 0;
    chart.xMax = 1.5;
    plot::Panel first{"a<b", {{"one & only", {{0.2, 30}, {0.1, 25}, {1.4, 40}}}, {"two", {{0.5, 33}}}}};
    // A series wholly outside the range draws nothing; one with a point outside
    // keeps the rest.
    plot::Panel second{"c'd", {{"two", {{2.0, 31}, {3.0, 35}}}, {"one & only", {{-1, 10}, {1.0, 36}, {1.2, NAN}}}}};
    // A panel without series must still be drawn with its title, which is looked for among the
    // texts below.
    plot::Panel third{"empty", {}};
    chart.panels = {first, second, third};
    // The reader resolves entities, so the names and titles below are compared in plain form. An
    // unescaped '<' or '&' would already fail here.
    const std::vector<Element> svg = ParseSvg(plot::RenderSvg(chart));

    std::multiset<std::string> lines;
    for (const Element* line : Named(svg, "polyline"))
        lines.insert(line->attributes.at("data-series"));
    // "one & only" is drawn in both panels. "two" is drawn only in the first, even with its single
    // point, because its points at 2.0 and 3.0 in the second lie beyond xMax of 1.5.
    EXPECT_EQ(lines, (std::multiset<std::string>{"one & only", "one & only", "two"}));
    for (const Element* line : Named(svg, "polyline")) {
        // Points in order of x, three in the first panel and one in the second.
        std::istringstream points(line->attributes.at("points"));
        // Each entry is a pair "x,y" and the entries are separated by blanks; only the part before
        // the comma is taken.
        std::vector<double> xs;
        for (std::string pair; points >> pair;)
            xs.push_back(std::atof(pair.substr(0, pair.find(',')).c_str()));
        // The first series was given with 0.2 before 0.1, so the plotter must have sorted it.
        EXPECT_TRUE(std::is_sorted(xs.begin(), xs.end()));
        EXPECT_FALSE(xs.empty());
    }
    std::set<std::string> legend;
    for (const Element* g : Named(svg, "g"))
        if (g->attributes.count("data-legend"))
            legend.insert(g->attributes.at("data-legend"));
    EXPECT_EQ(legend, (std::set<std::string>{"one & only", "two"}));
    std::set<std::string> texts;
    for (const Element* text : Named(svg, "text"))
        texts.insert(text->text);
    for (const char* expected : {"R & D <test>", "a<b", "c'd", "empty", "bits \"per\" pixel"})
        EXPECT_TRUE(texts.count(expected)) << expected;
    // The y axis (the ticks right-aligned left of it) holds every drawn point, 25 to
    // 40 dB, and no point left out (10 at x = -1) widens it.
    std::vector<double> yTicks;
    // Right-aligned text is taken to be a tick label. Any other text aligned that way would make
    // stod throw.
    for (const Element* text : Named(svg, "text"))
        if (text->attributes.count("text-anchor") && text->attributes.at("text-anchor") == "end")
            yTicks.push_back(std::stod(text->text));
    ASSERT_FALSE(yTicks.empty());
    EXPECT_LE(*std::min_element(yTicks.begin(), yTicks.end()), 25.0);
    // An axis that took in the 10 dB of the point left out would start well below 20.
    EXPECT_GT(*std::min_element(yTicks.begin(), yTicks.end()), 20.0);
    EXPECT_GE(*std::max_element(yTicks.begin(), yTicks.end()), 40.0);
}

// ------------------------------------------------------------ the rd command

struct RdRow {
    // Either a rate in bits per pixel such as "0.25", or 'c' and a child level, such as "c4", for
    // the size of that fixed-grid document.
    std::string point;
    std::size_t budget = 0;
    std::string coder;
    // Empty where the table prints "-" because the coder has no result for this budget. psnr then
    // stays 0 and means nothing.
    std::optional<std::size_t> bytes;
    double psnr = 0;
};

// The rows of the section headed by `heading`.
std::vector<RdRow> Section(const std::string& table, const std::string& heading)
{
    std::vector<RdRow> rows;
    std::istringstream in(table);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        // Each image or mean heading switches the reading on or off, so only rows below the wanted
        // one are kept. The comparison is by prefix, so text after the heading does not matter.
        if (line.rfind("image ", 0) == 0 || line.rfind("mean ", 0) == 0) {
            inside = line.rfind(heading, 0) == 0;
            continue;
        }
        // The delta rates follow the last section. Without this their lines would be read as rows
        // of it.
        if (line.rfind("bd-rate", 0) == 0 || line.rfind("# bd-rate", 0) == 0)
            inside = false;
        if (!inside || line.empty() || line[0] == '#' || line.rfind("point", 0) == 0)
            continue;
        std::istringstream fields(line);
        RdRow row;
        std::string bytes, bpp, psnr;
        // Bytes and PSNR are read as text first, since a row without a result has "-" there. The
        // bpp column is only stepped over, but a row with fewer than six fields fails the check
        // below.
        fields >> row.point >> row.budget >> row.coder >> bytes >> bpp >> psnr;
        EXPECT_FALSE(fields.fail()) << line;
        if (bytes != "-") {
            row.bytes = std::stoul(bytes);
            row.psnr = std::stod(psnr);
        }
        rows.push_back(row);
    }
    return rows;
}

// The lines of the Bjontegaard block: by image name (and "mean"), a value or none for
// each codec in the order of the heading.
const char* const kBdHeading =
    "# bd-rate: the adaptive coder's Bjontegaard delta rate over 0.125-1 bpp against each coder (%; negative: fewer "
    "bits)\nbd-rate image jpeg webp jpeg2000 avif jxl\n";

std::map<std::string, std::vector<std::optional<double>>> BdLines(const std::string& table)
{
    std::map<std::string, std::vector<std::optional<double>>> lines;
    // Without the heading find gives npos, which substr would reject by throwing. The smaller of
    // the two is then the table's length, so the result is an empty map.
    std::istringstream in(table.substr(std::min(table.size(), table.find(kBdHeading))));
    for (std::string line; std::getline(in, line);) {
        // Drops the comment line and the column line of the heading, leaving one line per image
        // and one for the mean.
        if (line.rfind("bd-rate ", 0) != 0 || line.rfind("bd-rate image ", 0) == 0)
            continue;
        std::istringstream fields(line.substr(8));
        std::string name, value;
        // The name ends at the first blank, so this works only for paths without blanks.
        fields >> name;
        auto& values = lines[name];
        while (fields >> value) {
            if (value == "-") {
                values.push_back(std::nullopt);
                continue;
            }
            // One decimal, nothing else.
            EXPECT_EQ(value, [&] {
                // Printing the number again with one decimal must give the same text: "12.34"
                // would come back as "12.3" and fail.
                char text[32];
                std::snprintf(text, sizeof text, "%.1f", std::stod(value));
                return std::string(text);
            }()) << line;
            values.push_back(std::stod(value));
        }
        EXPECT_EQ(values.size(), 5u) << line;
    }
    return lines;
}

// The adaptive coder's delta rate against `codec` from the table's own rows over the
// rates 0.125..1 (their PSNR rounded to 0.01 dB, so only near the printed one).
std::optional<double> BdOfRows(const std::vector<RdRow>& rows, const std::string& codec, double pixels)
{
    std::vector<measure::RatePoint> reference, adaptive;
    for (const RdRow& row : rows) {
        // The test for 'c' has to come first, because stod would throw on "c4". The bounds lie a
        // little outside 0.125 and 1, so both ends are kept, while 0.10 and 1.10 drop out.
        if (row.point[0] == 'c' || !row.bytes || std::stod(row.point) < 0.124 || std::stod(row.point) > 1.001)
            continue;
        // The rate comes from the bytes really used, not from the budget: 2048 bytes over 65536
        // pixels are 0.25 bits per pixel.
        const measure::RatePoint point{double(*row.bytes) * 8 / pixels, row.psnr};
        if (row.coder == codec)
            reference.push_back(point);
        if (row.coder == "adaptive")
            adaptive.push_back(point);
    }
    return measure::BdRate(reference, adaptive);
}

// One run of rd over the camera sample and a small picture of another size serves all
// the checks of its table and plot (each check a function below): the run codes
// everything many times over, and ctest starts each test in a process of its own.
class RdRun : public ::testing::Test, public test::ToolFolder {
public:
    void SetUp() override
    {
#ifdef KORVANE_ASAN
        GTEST_SKIP() << "the whole rd run takes minutes under AddressSanitizer; the codecs and the "
                        "tool's refusals are checked there by the other tests";
#endif
        // 64 x 48 differs from the camera's 256 x 256, so the table has to handle a picture the
        // fixed-grid coder does not take.
        picture::GrayImage small{64, 48, std::vector<std::uint8_t>(64 * 48)};
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                small.pixels[std::size_t(y) * 64 + x] = static_cast<std::uint8_t>((x * 7 + y * 3) ^ (x * y));
        std::string reason;
        ASSERT_TRUE(picture::WriteGray(Path("small.pgm"), small, &reason)) << reason;
        run = test::RunTool({"rd", Camera(), Path("small.pgm"), "-o", Path("plot.svg")});
        // A fatal failure in SetUp keeps the test body from running, so the checks can rely on a
        // finished run.
        ASSERT_EQ(run.status, 0) << run.err;
    }

    // The checks have to be public: the test's class derives from this one, and C++ does not let
    // it form a pointer to a protected member through the base's name.
    void FixedGridPointsAreTheToolsOwnDocuments();
    void EveryCoderIsHeldToEveryBudget();
    void APictureOfAnotherSizeIsComparedWithoutTheFixedGrid();
    void ThePlotHasAPanelPerImageAndTheMeanWithALinePerCoder();
    void TheTableEndsWithTheAdaptiveCodersDeltaRates();

    static std::string Camera() { return test::SampleFile("camera.bmp").string(); }
    // The heading repeats the path as it was given on the command line, followed by the size.
    std::vector<RdRow> CameraRows() const { return Section(run.out, "image " + Camera() + " (256 x 256)"); }

    test::ToolRun run;
};

void RdRun::FixedGridPointsAreTheToolsOwnDocuments()
{
    const std::vector<RdRow> rows = CameraRows();
    // The documents of child levels 4 and 5 (0.34 and 1.38 bits per pixel) are the
    // fixed-grid points; level 3 (0.09) and 6 (5.5) lie outside the plotted rates.
    std::map<std::pair<std::string, std::string>, RdRow> fixed;
    for (const RdRow& row : rows)
        if (row.coder == "default" || row.coder == "refined")
            fixed[{row.point, row.coder}] = row;
    // Two levels times two searches. Anything else would make the loop below check less than
    // intended, so the test stops.
    ASSERT_EQ(fixed.size(), 4u) << run.out;
    for (const auto& [key, row] : fixed) {
        const auto& [point, coder] = key;
        // Drops the 'c': "c4" is child level 4.
        const std::string level = point.substr(1);
        std::vector<std::string> encode = {"encode", Camera(), "-o", Path("doc.ifs"), "--child-level", level};
        if (coder == "refined")
            encode.push_back("--refined");
        else
            encode.insert(encode.end(), {"--best-parent", "--best-orientation"});
        // The document is overwritten on each pass, so a failed encode must stop the check, or the
        // previous document would be measured.
        ASSERT_EQ(test::RunTool(encode).status, 0) << point << " " << coder;
        ASSERT_TRUE(row.bytes);
        EXPECT_EQ(*row.bytes, test::ReadFileBytes(Path("doc.ifs")).size()) << point;
        // For these rows the budget is the document's own size, and the other coders then have to
        // meet it.
        EXPECT_EQ(row.budget, *row.bytes);
        const test::ToolRun decode = test::RunTool(
            {"decode", Path("doc.ifs"), "-o", Path("out.bmp"), "--iterations", "30", "--target", Camera()});
        ASSERT_EQ(decode.status, 0) << decode.err;
        // The text searched for is 18 characters long, so the number starts at position 18. If it
        // is missing, substr throws and the test fails.
        const std::string last = decode.out.substr(decode.out.rfind("iteration 30 psnr "));
        // The table rounds to 0.01 dB, so the two may differ by half of that; the tiny rest
        // absorbs floating-point error.
        EXPECT_NEAR(row.psnr, std::stod(last.substr(18)), 0.005 + 1e-9) << point << " " << coder;
    }
    EXPECT_GT(fixed.at({"c5", "default"}).psnr, 24.0);
    EXPECT_GT(fixed.at({"c5", "refined"}).psnr, fixed.at({"c5", "default"}).psnr);
}

void RdRun::EveryCoderIsHeldToEveryBudget()
{
    const std::vector<RdRow> rows = CameraRows();
    // Every rate from 0.1 to 1.5 bits per pixel, every comparison codec at each one
    // and at each document's size, and no file above its budget.
    std::set<std::string> rates;
    std::map<std::string, int> perCodec;
    for (const RdRow& row : rows) {
        if (row.point[0] != 'c') {
            rates.insert(row.point);
            // The budget is the whole number of bytes a rate allows: 0.30 x 65536 / 8 is 2457.6
            // and gives 2457. The small addend keeps a product that falls just short of a whole
            // number from losing a byte.
            EXPECT_EQ(row.budget, static_cast<std::size_t>(std::floor(std::stod(row.point) * 65536 / 8 + 1e-9)));
        }
        if (row.bytes) {
            EXPECT_LE(*row.bytes, row.budget) << row.point << " " << row.coder;
        }
        ++perCodec[row.coder];
    }
    EXPECT_EQ(rates, (std::set<std::string>{"0.10", "0.125", "0.20", "0.25", "0.30", "0.40", "0.50", "0.60", "0.70",
                                            "0.80", "0.90", "1.00", "1.10", "1.20", "1.30", "1.40", "1.50"}));
    for (const char* codec : {"jpeg", "webp", "jpeg2000", "avif", "jxl"}) {
        // 17 rates plus the sizes of the two document levels.
        EXPECT_EQ(perCodec[codec], 19) << codec;
        // At the two lowest rates, 819 and 1024 bytes for this picture, a codec may have no file
        // that fits. From 0.20 on each must have one.
        for (const RdRow& row : rows)
            if (row.coder == codec && row.point != "0.10" && row.point != "0.125") {
                EXPECT_TRUE(row.bytes) << codec << " at " << row.point;
            }
    }

    // The adaptive coder's points are what compress gives at the same rate.
    std::map<std::string, RdRow> adaptive;
    for (const RdRow& row : rows)
        if (row.coder == "adaptive")
            adaptive[row.point] = row;
    // The adaptive coder is an optional part of the tool. Without it the table has to say so, and
    // the comparison below has nothing to work on.
    if (adaptive.empty()) {
        EXPECT_NE(run.out.find("# The adaptive coder is not built into this tool."), std::string::npos);
        return;
    }
    EXPECT_EQ(adaptive.size(), 19u);
    // 0.3447265625 x 65536 / 8 is exactly 2824 bytes, the budget at c4 written as a rate. It has
    // to be changed along with the size of that document.
    for (const auto& [point, rate] : {std::pair<std::string, std::string>{"0.25", "0.25"}, {"c4", "0.3447265625"}}) {
        const test::ToolRun compress = test::RunTool({"compress", Camera(), "-o", Path("a.kfc"), "--bpp", rate});
        ASSERT_EQ(compress.status, 0) << compress.err;
        const RdRow& row = adaptive.at(point);
        ASSERT_TRUE(row.bytes) << point;
        char expected[64];
        // Built from the table's row, with the rate taken from the actual bytes. The whole output
        // of compress must match, so its format is pinned here too.
        std::snprintf(expected, sizeof expected, "bytes %zu bpp %.4f psnr %.2f\n", *row.bytes,
                      double(*row.bytes) * 8 / 65536, row.psnr);
        EXPECT_EQ(compress.out, expected) << point;
    }
}

void RdRun::APictureOfAnotherSizeIsComparedWithoutTheFixedGrid()
{
    const std::vector<RdRow> rows = Section(run.out, "image " + Path("small.pgm") + " (64 x 48)");
    ASSERT_FALSE(rows.empty()) << run.out;
    for (const RdRow& row : rows) {
        EXPECT_NE(row.coder, "default");
        EXPECT_NE(row.point[0], 'c');
        // 64 x 48 pixels make 384 bytes per bit per pixel, so the rate 0.10 gives 38.4 and a
        // budget of 38.
        EXPECT_EQ(row.budget, static_cast<std::size_t>(std::floor(std::stod(row.point) * 64 * 48 / 8 + 1e-9)));
    }
    EXPECT_NE(run.out.find("# the fixed-grid coder codes 256 x 256 images only"), std::string::npos);
    // The mean holds only what both images have: no fixed-grid rows.
    const std::vector<RdRow> mean = Section(run.out, "mean of 2 images");
    ASSERT_FALSE(mean.empty());
    for (const RdRow& row : mean)
        EXPECT_NE(row.point[0], 'c');
}

void RdRun::ThePlotHasAPanelPerImageAndTheMeanWithALinePerCoder()
{
    const std::vector<std::uint8_t> plot = test::ReadFileBytes(Path("plot.svg"));
    const std::vector<Element> svg = ParseSvg(std::string(plot.begin(), plot.end()));
    std::set<std::string> texts;
    for (const Element* text : Named(svg, "text"))
        texts.insert(text->text);
    // Panels carry the bare file name, unlike the table's headings, which carry the path.
    for (const char* title : {"camera.bmp (256 x 256)", "small.pgm (64 x 48)", "mean of 2 images"})
        EXPECT_TRUE(texts.count(title)) << title;
    std::multiset<std::string> lines;
    for (const Element* line : Named(svg, "polyline"))
        lines.insert(line->attributes.at("data-series"));
    // The fixed grid only in the camera's panel; the others in all three.
    EXPECT_EQ(lines.count("fixed grid, default search"), 1u);
    EXPECT_EQ(lines.count("fixed grid, refined search"), 1u);
    // One line in each picture's panel and one in the mean's.
    for (const char* coder : {"JPEG", "WebP", "JPEG 2000", "AVIF", "JPEG XL"})
        EXPECT_EQ(lines.count(coder), 3u) << coder;
    const bool withAdaptive = run.out.find("# The adaptive coder is not built") == std::string::npos;
    EXPECT_EQ(lines.count("adaptive quadtree"), withAdaptive ? 3u : 0u);
}

void RdRun::TheTableEndsWithTheAdaptiveCodersDeltaRates()
{
    if (run.out.find("# The adaptive coder is not built") != std::string::npos) {
        // Without the adaptive coder there is nothing to compare, so not even the heading may
        // appear.
        EXPECT_EQ(run.out.find("bd-rate"), std::string::npos);
        return;
    }
    const std::size_t block = run.out.find(kBdHeading);
    ASSERT_NE(block, std::string::npos) << run.out;
    // The heading has to start a line of its own, not merely occur somewhere in the text.
    EXPECT_EQ(run.out.substr(block - 1, 1), "\n");
    const auto lines = BdLines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out.substr(block);
    // The lines in the order of the images, the mean last, and nothing after them.
    EXPECT_NE(run.out.find("bd-rate " + Camera() + " "), std::string::npos);
    // The search includes the line break before the line, so mean + 1 is the line's first
    // character. The next break after it must be the last character of the output.
    const std::size_t mean = run.out.find("\nbd-rate mean ");
    ASSERT_NE(mean, std::string::npos);
    EXPECT_LT(run.out.find("bd-rate " + Camera() + " "), run.out.find("bd-rate " + Path("small.pgm") + " "));
    EXPECT_LT(run.out.find("bd-rate " + Path("small.pgm") + " "), mean);
    EXPECT_EQ(run.out.find('\n', mean + 1), run.out.size() - 1);

    const auto& camera = lines.at(Camera());
    const auto& small = lines.at(Path("small.pgm"));
    const auto& means = lines.at("mean");
    // The order has to follow the columns in kBdHeading, because the values are picked by
    // position.
    const char* codecs[] = {"jpeg", "webp", "jpeg2000", "avif", "jxl"};
    for (std::size_t c = 0; c < 5; ++c) {
        const std::optional<double> expected = BdOfRows(CameraRows(), codecs[c], 65536);
        ASSERT_TRUE(expected) << codecs[c];
        ASSERT_TRUE(camera[c]) << codecs[c];
        // The expected value is worked out from rows already rounded for printing, so it can only
        // come near the tool's own.
        EXPECT_NEAR(*camera[c], *expected, 0.3) << codecs[c];
        // The mean over the images that have a value.
        if (small[c]) {
            EXPECT_NEAR(*means[c], (*camera[c] + *small[c]) / 2, 0.051) << codecs[c];
        } else {
            // The small picture has no value for this codec, so the mean is the camera's value
            // alone.
            EXPECT_EQ(means[c], camera[c]) << codecs[c];
        }
    }
    // The adaptive coder is well ahead of JPEG on the camera at these rates.
    EXPECT_LT(*camera[0], -10.0);
}

TEST_F(RdRun, TableAndPlot)
{
    // A failed ASSERT returns only from the check it stands in, so the remaining checks still run.
    // The trace names the one that failed.
    for (auto [name, check] : {std::pair{"fixed-grid points", &RdRun::FixedGridPointsAreTheToolsOwnDocuments},
                               {"budgets", &RdRun::EveryCoderIsHeldToEveryBudget},
                               {"another size", &RdRun::APictureOfAnotherSizeIsComparedWithoutTheFixedGrid},
                               {"plot", &RdRun::ThePlotHasAPanelPerImageAndTheMeanWithALinePerCoder},
                               {"bd-rate", &RdRun::TheTableEndsWithTheAdaptiveCodersDeltaRates}}) {
        SCOPED_TRACE(name);
        (this->*check)();
    }
}

class RdTool : public ::testing::Test, protected test::ToolFolder {
protected:
    std::string camera = test::SampleFile("camera.bmp").string();
};

// In colour: small pictures, the rates alone, every codec's colour search and the
// adaptive coder in colour, the PSNR over red, green and blue.
TEST_F(RdTool, ColourComparesEveryCoderOverRedGreenAndBlue)
{
    picture::RgbImage image{48, 40, std::vector<std::uint8_t>(48 * 40 * 3)};
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            std::uint8_t* p = &image.rgb[(std::size_t(y) * 48 + x) * 3];
            // The three formulas stay within 0 to 235, 44 to 200 and 48 to 208, so none of the
            // casts wraps around.
            p[0] = static_cast<std::uint8_t>(x * 5);
            p[1] = static_cast<std::uint8_t>(200 - y * 4);
            p[2] = static_cast<std::uint8_t>(std::lround(128 + 80 * std::sin(x / 3.0) * std::cos(y / 5.0)));
        }
    std::string reason;
    ASSERT_TRUE(picture::WriteRgbPng(Path("colour.png"), image, &reason)) << reason;
    const test::ToolRun run = test::RunTool({"rd", "--colour", Path("colour.png"), "-o", Path("plot.svg")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("# Colour: ", 0), 0u) << run.out;
    const std::vector<RdRow> rows = Section(run.out, "image " + Path("colour.png") + " (48 x 40)");
    std::map<std::string, int> perCoder;
    for (const RdRow& row : rows) {
        ++perCoder[row.coder];
        EXPECT_NE(row.point[0], 'c');
        // 48 x 40 pixels make 240 bytes per bit per pixel: the rate 0.10 allows 24 bytes and 0.125
        // allows 30.
        EXPECT_EQ(row.budget, static_cast<std::size_t>(std::floor(std::stod(row.point) * 48 * 40 / 8 + 1e-9)));
        if (row.bytes) {
            EXPECT_LE(*row.bytes, row.budget) << row.point << " " << row.coder;
        }
    }
    const bool withAdaptive = run.out.find("# The adaptive coder is not built") == std::string::npos;
    EXPECT_EQ(perCoder, (std::map<std::string, int>{{"adaptive", withAdaptive ? 17 : 0}, {"jpeg", 17}, {"webp", 17},
                                                  {"jpeg2000", 17}, {"avif", 17}, {"jxl", 17}}));
    // Each codec's row is its colour search's best, the PSNR over the three channels.
    for (codecs::Codec codec : codecs::kCodecs) {
        // One search per codec answers for all of its rows, so its answers must not depend on the
        // budgets asked before.
        measure::BudgetSearch search = codecs::ColourSearch(codec, image);
        for (const RdRow& row : rows) {
            if (row.coder != codecs::Name(codec))
                continue;
            std::optional<measure::Point> best;
            ASSERT_TRUE(search.BestWithin(row.budget, best, &reason)) << reason;
            // The search may find nothing only where the table prints "-", and the other way
            // round.
            ASSERT_EQ(best.has_value(), row.bytes.has_value()) << row.coder << " " << row.point;
            if (best) {
                EXPECT_EQ(best->bytes, *row.bytes);
                EXPECT_NEAR(best->psnr, row.psnr, 0.005 + 1e-9) << row.coder << " " << row.point;
            }
        }
    }
    if (withAdaptive) {
        ASSERT_NE(run.out.find(kBdHeading), std::string::npos);
        EXPECT_EQ(BdLines(run.out).count(Path("colour.png")), 1u);
    }
    const std::vector<std::uint8_t> plot = test::ReadFileBytes(Path("plot.svg"));
    EXPECT_NE(std::string(plot.begin(), plot.end()).find("JPEG XL"), std::string::npos);
}

TEST_F(RdTool, ARefusedImageOrPlotPrintsOneLineAndChangesNothing)
{
    // An old plot lies in the way, so a refused run that touched its output would be noticed.
    test::WriteFileBytes(Path("plot.svg"), {'o', 'l', 'd'});
    test::WriteFileBytes(Path("garbage.bmp"), {'n', 'o', 't', ' ', 'B', 'M', 'P'});
    struct Case {
        std::vector<std::string> args;
        // The path at fault, with which the error line has to begin.
        std::string named;
    };
    // A missing picture after a good one, an unreadable one before a good one, and an output path
    // in a folder that does not exist.
    const Case cases[] = {
        {{"rd", camera, Path("missing.bmp"), "-o", Path("plot.svg")}, Path("missing.bmp")},
        {{"rd", Path("garbage.bmp"), camera, "-o", Path("plot.svg")}, Path("garbage.bmp")},
        {{"rd", camera, "-o", Path("no-folder/plot.svg")}, Path("no-folder/plot.svg")},
    };
    for (const Case& c : cases) {
        const test::ToolRun run = test::RunTool(c.args);
        EXPECT_EQ(run.status, 1) << c.named;
        // Fatal, because the next check takes the first line.
        ASSERT_EQ(run.ErrLines().size(), 1u) << run.err;
        EXPECT_EQ(run.ErrLines()[0].rfind(c.named + ": ", 0), 0u) << run.err;
        // Nothing may be printed before the fault is found, not even rows for the good picture.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(test::ReadFileBytes(Path("plot.svg")), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    }
    // The tool must not create the missing output folder.
    EXPECT_FALSE(std::filesystem::exists(Path("no-folder")));
}

// The photographs of 512 x 512 that the README's second rate-distortion table measures:
// each is read by the picture library as the gray image rd codes, at its full size.
TEST(RdSamples, ThePhotographsOf512ByPixelsReadAsGray)
{
    for (const char* name : {"camera", "astronaut", "brick", "gravel", "grass"}) {
        SCOPED_TRACE(name);
        picture::GrayImage gray;
        std::string reason;
        // Fatal, since neither the size nor the pixels mean anything after a failed read.
        ASSERT_TRUE(picture::ReadGray(test::SampleFile(std::string("photos512/") + name + ".png").string(), gray,
                                      &reason))
            << reason;
        EXPECT_EQ(gray.width, 512);
        EXPECT_EQ(gray.height, 512);
        // A photograph, not a flat or clipped picture.
        const auto [low, high] = std::minmax_element(gray.pixels.begin(), gray.pixels.end());
        // The darkest and lightest pixel must lie more than 100 of the 255 steps apart, which a
        // uniform picture would fail.
        EXPECT_GT(int(*high) - int(*low), 100);
    }
}

}  // namespace
