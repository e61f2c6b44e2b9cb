/*
 * Draws one event as a single SVG string: a square map of the stations on the left and a legend on
 * the right. RenderEventDisplay makes a temporary Painter whose Paint first settles each station's
 * list and the time scale, then appends markup piece by piece to one buffer. SVG paints later
 * elements over earlier ones, so the order of calls is the stacking order. While markers, arrows
 * and the scale bar are drawn they register themselves as obstacles, and the label pass comes
 * after them because it places text around what was registered. The functions that turn the date,
 * T4 word and T5 answer into words feed the title and are also callable from outside.
 */
#include "EventDisplay.h"

#include "Direction.h"
#include "LabelPlacement.h"
#include "kQuellUtil.h"
#include "kVu.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vuio {

namespace {

// All layout constants are SVG user units. The plot spans 20 to 720 across and 100 to 800 down,
// which leaves 25 units before the legend at 745 and 20 units below the plot.
constexpr double kWidth = 1000;
constexpr double kHeight = 820;
constexpr double kPlotLeft = 20;
constexpr double kPlotTop = 100;
constexpr double kPlotSize = 700;
constexpr double kLegendLeft = 745;
constexpr double kLabelSize = 10;  // font size of the station labels
// A white outline that keeps text readable over whatever lies below it.
constexpr const char* kHalo = "stroke=\"#ffffff\" stroke-width=\"3\" paint-order=\"stroke\"";

// Fills of the final lists, in the order of the result lines, from a
// palette that stays distinct for the common kinds of colour blindness.
struct ListStyle {
  const char* fName;
  const char* fColour;
};
// SortIntoLists indexes this table with the same number as its own array of lists, so both must
// keep the same order. The legend prints the entries in this order too.
constexpr ListStyle kLists[] = {{"candidate", "#009e73"},
                                {"secondary", "#56b4e9"},
                                {"rejected", "#999999"},
                                {"accidental", "#d55e00"},
                                {"lonely", "#cc79a7"}};
// Stands for a station that none of the five lists holds. SortIntoLists starts from its address,
// so each style pointer is valid even for such a station.
constexpr ListStyle kNoList = {"in no list", "#ffffff"};
constexpr const char* kSimulatedColour = "#0072b2";  // simulated core and direction
constexpr const char* kSilentColour = "#8c8c8c";     // stations of the array not in the event
constexpr const char* kDeadColour = "#222222";

// For text that needs no formatting: braces in it are copied as they are, while format_to would
// read them as fields.
void Append(fmt::memory_buffer& out, std::string_view text) { out.append(text.data(), text.data() + text.size()); }

// The ring's time scale: a sequential scale from dark blue (0) through grey
// to yellow (1), ordered in lightness and readable without red-green vision.
std::string TimeColour(double f) {
  static const double kStops[][3] = {{0, 34, 78}, {67, 78, 108}, {125, 124, 120}, {188, 175, 111}, {254, 232, 56}};
  // Written as a negation so that NaN also becomes 0. Values outside the scale take the colour of
  // the nearer end, and the caller marks them by other means.
  if (!(f > 0)) f = 0;
  if (f > 1) f = 1;
  const double x = f * 4;
  // Four segments lie between five stops. For f = 0.5, x is 2, so i = 2 and t = 0 give the middle
  // stop, #7d7c78. For f = 1, x is 4, and without the cap at 3 the read of kStops[i + 1] would
  // leave the table; with it t = 1 gives the last stop, #fee838.
  const int i = std::min(3, static_cast<int>(x));
  const double t = x - i;
  int rgb[3];
  for (int c = 0; c < 3; ++c) rgb[c] = static_cast<int>(std::lround(kStops[i][c] + t * (kStops[i + 1][c] - kStops[i][c])));
  return fmt::format("#{:02x}{:02x}{:02x}", rgb[0], rgb[1], rgb[2]);
}

// Maps ground coordinates (m) onto the square plot area, north up.
class Frame {
public:
  Frame(double xMin, double xMax, double yMin, double yMax, double margin) {
    // The longer side sets the span, so both axes share one scale and distances are not distorted.
    // The floor of 3000 m keeps a single station from filling the plot: with a margin of 1800 m it
    // gives 3000 + 3600 = 6600 m, about 0.106 units per metre.
    const double span = std::max({xMax - xMin, yMax - yMin, 3000.0}) + 2 * margin;
    fScale = kPlotSize / span;
    // The west edge and the north edge of the square, centred on the middle of the extent. The
    // shorter side therefore gets the spare room equally on both ends.
    fX0 = 0.5 * (xMin + xMax) - 0.5 * span;
    fY0 = 0.5 * (yMin + yMax) + 0.5 * span;
  }
  double X(double x) const { return kPlotLeft + (x - fX0) * fScale; }
  // SVG y grows downwards, so the northing is subtracted from the north edge: y = fY0 lands on the
  // top of the plot at 100.
  double Y(double y) const { return kPlotTop + (fY0 - y) * fScale; }
  double Scale() const { return fScale; }
  // The borders count as inside. A NaN coordinate fails the comparisons and so counts as outside.
  bool Inside(double x, double y) const {
    const double px = X(x), py = Y(y);
    return px >= kPlotLeft && px <= kPlotLeft + kPlotSize && py >= kPlotTop && py <= kPlotTop + kPlotSize;
  }

private:
  double fScale = 1, fX0 = 0, fY0 = 0;
};

// Grows with the logarithm of the signal: 0 VEM gives 3, 9 VEM gives 9 and 99 VEM gives 15.
// Negative and non-finite signals fall back to the smallest radius, so a marker always has a
// finite size.
double MarkerRadius(double signal) { return 3 + 6 * std::log10(1 + (std::isfinite(signal) ? std::max(0.0, signal) : 0)); }

// Width of a label in the display's sans-serif font, a little generous.
double TextWidth(std::string_view text, double size) { return 0.62 * size * static_cast<double>(text.size()); }

// A missing table, or an id beyond its end, means that nothing is known, and the station is then
// not called dead.
bool IsDead(const DisplayContext& context, std::uint32_t id) {
  return context.fStatus && id < context.fStatus->size() && (*context.fStatus)[id] == 0;
}

// The picture's pieces, drawn in this order: the array around the event,
// the event's stations, cores and arrows, station labels, legend.
class Painter {
public:
  // Members are initialised in the order of their declaration, not of this list. The frame must
  // exist before anything is mapped, and the output buffer before the iterator that points to it.
  Painter(const TVuEvent& event, const SelectionResult& result, const InputEvent& input, const DisplayContext& context)
      : fEvent(event),
        fResult(result),
        fInput(input),
        fContext(context),
        fStations(event.fCalibStations),
        fFrame(MakeFrame(event)),
        fLabels(Box{kPlotLeft + 2, kPlotTop + 2, kPlotLeft + kPlotSize - 2, kPlotTop + kPlotSize - 2}),
        fIt(std::back_inserter(fOut)) {}

  std::string Paint();

private:
  // A request for a label, in SVG units: the centre of the marker and the radius that the text has
  // to keep clear of. Requests are collected while markers are drawn and served later by
  // StationLabels.
  struct Label {
    double fX, fY, fRadius;
    std::uint32_t fId;
  };

  static Frame MakeFrame(const TVuEvent& event);
  // Puts the picture's prefix before an element name, so "d" and "plot" give "d-plot". Definitions
  // and url(#...) references must both go through it, or the references point nowhere.
  std::string Id(std::string_view name) const { return fContext.fIdPrefix + "-" + std::string(name); }
  void SortIntoLists();
  void SetTimeScale();
  void Title();
  void ArrayAround();
  void EventStations();
  void Arrow(double x, double y, double u, double v, const char* colour, const char* dash, const char* marker,
             const char* title);
  void CoresAndDirections();
  void StationLabels();
  void Legend();
  void DirectionTable(double& y);

  // The arguments are held by reference and must outlive the Painter. RenderEventDisplay meets
  // this because it paints within one expression.
  const TVuEvent& fEvent;
  const SelectionResult& fResult;
  const InputEvent& fInput;
  const DisplayContext& fContext;
  const std::vector<TCalibStation>& fStations;
  const Frame fFrame;
  LabelPlacer fLabels;
  // Holds the dead stations of the array first, then the event's stations from the largest signal
  // down. Labels are placed in this order, so earlier entries choose their place first.
  std::vector<Label> fToLabel;
  // Parallel to fStations: entry i is the style of station i. It is empty until SortIntoLists has
  // run.
  std::vector<const ListStyle*> fStyle;
  // Start and length of the ring's time scale in nanoseconds. The length is at least 1 after
  // SetTimeScale, so it can be divided by.
  double fTMin = 0, fTSpan = 1;
  fmt::memory_buffer fOut;
  // Points at fOut of this very object, so a Painter that was moved would still write into the old
  // buffer.
  std::back_insert_iterator<fmt::memory_buffer> fIt;
};

// The event's stations with a margin that shows the first crown around the
// outermost ones (1500 m grid, 750 m on the infill grid).
Frame Painter::MakeFrame(const TVuEvent& event) {
  // Starting from an inverted, infinite range lets the first finite station set all four limits.
  double xMin = std::numeric_limits<double>::infinity(), xMax = -xMin, yMin = xMin, yMax = -xMin;
  for (const TCalibStation& s : event.fCalibStations) {
    if (!std::isfinite(s.fX) || !std::isfinite(s.fY)) continue;
    xMin = std::min(xMin, s.fX);
    xMax = std::max(xMax, s.fX);
    yMin = std::min(yMin, s.fY);
    yMax = std::max(yMax, s.fY);
  }
  // The range is still inverted when no station has a finite position. The frame is then centred
  // on the origin instead of being built from infinities.
  if (!(xMin <= xMax)) xMin = xMax = yMin = yMax = 0;
  return Frame(xMin, xMax, yMin, yMax, event.fInfillMode ? 900 : 1800);
}

// Final list of each station: the first list that holds it.
void Painter::SortIntoLists() {
  // The index of a station comes from pointer arithmetic, so the lists must point into the event's
  // own vector of stations, and that vector must not have been reallocated since they were filled.
  fStyle.assign(fStations.size(), &kNoList);
  const std::vector<TCalibStation*>* lists[] = {&fEvent.fCandidateStations, &fEvent.fSecondaryStations,
                                                &fEvent.fRejectedStations, &fEvent.fAccidentalStations,
                                                &fEvent.fLonelyStations};
  // Runs from the last list to the first so that an earlier list overwrites a later one. A station
  // that is both candidate and lonely is marked lonely at l = 4 and candidate at l = 0, and stays
  // candidate.
  for (int l = 4; l >= 0; --l)
    for (const TCalibStation* s : *lists[l]) fStyle[static_cast<std::size_t>(s - fStations.data())] = &kLists[l];
}

// From the earliest to the latest candidate (every station when fewer than
// two candidates).
void Painter::SetTimeScale() {
  double tMin = std::numeric_limits<double>::infinity(), tMax = -tMin;
  const auto widen = [&](const TCalibStation& s) {
    const double t = kVu::StationTimeNs(s);
    tMin = std::min(tMin, t);
    tMax = std::max(tMax, t);
  };
  // One candidate alone would give a scale without length, which is why two are needed before the
  // candidates set it.
  if (fEvent.fCandidateStations.size() >= 2)
    for (const TCalibStation* s : fEvent.fCandidateStations) widen(*s);
  else
    for (const TCalibStation& s : fStations) widen(s);
  // With no station at all the range is still inverted and becomes 0 to 0.
  if (!(tMin <= tMax)) tMin = tMax = 0;
  fTMin = tMin;
  // Stations that all share one time would give a length of 0 and a division by zero in
  // EventStations. With the floor of 1 ns they get f = 0, the start of the scale.
  fTSpan = std::max(tMax - tMin, 1.0);
}

void Painter::Title() {
  fmt::format_to(fIt, "<text x=\"20\" y=\"30\" font-size=\"20\" font-weight=\"bold\">Event {} \xE2\x80\x94 {}</text>\n",
                 fEvent.fEventId, UtcDate(fEvent.fT3.fSecond));
  fmt::format_to(fIt, "<text x=\"20\" y=\"54\" font-size=\"14\">{}; {}; ICRC2005 {}</text>\n",
                 T4Words(fEvent.fT4Flags, fResult.fSelection), T5Words(fResult.fT5),
                 fResult.fIcrc2005 ? "yes" : "no");
  std::string status;
  // The test for an empty table is needed because all_of is true for an empty range, and an empty
  // table means that there is no status, not that all stations are dead.
  if (fContext.fStatus && !fContext.fStatus->empty() &&
      std::all_of(fContext.fStatus->begin(), fContext.fStatus->end(), [](unsigned s) { return s == 0; }))
    status = "; the status file does not cover this second: every station counts as dead";
  fmt::format_to(fIt, "<text x=\"20\" y=\"76\" font-size=\"14\">{} selection: {}; {} stations, {} candidates{}</text>\n",
                 fResult.fSelection, fResult.fSelected ? "selected" : "not selected", fStations.size(),
                 fEvent.fCandidateStations.size(), status);
}

// Stations of the layout inside the plot that the event does not hold:
// silent (alive, not triggered) or dead in the status file.
void Painter::ArrayAround() {
  if (!fContext.fLayout) return;
  // Ids that EventStations will draw. Without this set a station of the event would also get a
  // silent or dead marker beneath its own.
  std::unordered_set<std::uint32_t> inEvent;
  for (const TCalibStation& s : fStations) inEvent.insert(s.fId);
  for (const LayoutStation& s : fContext.fLayout->fStations) {
    if (inEvent.count(s.fId) || !fFrame.Inside(s.fX, s.fY)) continue;
    const double x = fFrame.X(s.fX), y = fFrame.Y(s.fY);
    if (IsDead(fContext, s.fId)) {
      // The stroke starts 3.2 left of and below the centre and runs 6.4 right and up, so it is
      // centred on the circle.
      fmt::format_to(fIt,
                     "<g><title>station {}: dead in the status file</title><circle cx=\"{:.1f}\" cy=\"{:.1f}\" "
                     "r=\"4.5\" fill=\"#ffffff\" stroke=\"{}\" stroke-width=\"1.5\"/><path d=\"M{:.1f} {:.1f}l6.4 "
                     "-6.4\" stroke=\"{}\" stroke-width=\"1.5\"/></g>\n",
                     s.fId, x, y, kDeadColour, x - 3.2, y + 3.2, kDeadColour);
      fLabels.AddObstacle(x, y, 5);
      fToLabel.push_back({x, y, 5, s.fId});
    } else {
      fmt::format_to(fIt,
                     "<g><title>station {}: silent (in the array, not in the event)</title><circle cx=\"{:.1f}\" "
                     "cy=\"{:.1f}\" r=\"3\" fill=\"none\" stroke=\"{}\" stroke-width=\"1\"/></g>\n",
                     s.fId, x, y, kSilentColour);
      // A silent station is an obstacle for labels but gets none itself; its id appears only in
      // the tooltip.
      fLabels.AddObstacle(x, y, 3.5);
    }
  }
}

// Largest first, so that small markers stay visible.  Each marker is a fill
// by final list inside a ring by trigger time, the two parted by white so
// that neither colour runs into the other.
void Painter::EventStations() {
  // Sorts indices rather than stations, since index i also selects the entry in fStyle and in the
  // truth of the input. Equal signals keep the order of the input.
  std::vector<std::size_t> order(fStations.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return fStations[a].SigInVEM() > fStations[b].SigInVEM(); });
  for (std::size_t i : order) {
    const TCalibStation& s = fStations[i];
    // Such a station has no place on the map. It is left out here but still counts in the title.
    if (!std::isfinite(s.fX) || !std::isfinite(s.fY)) continue;
    const double x = fFrame.X(s.fX), y = fFrame.Y(s.fY);
    const double signal = s.SigInVEM();
    const double r = MarkerRadius(signal);
    // Time since the start of the scale, so f runs from 0 to 1 along it. With a length of 2000 ns,
    // a station at t = 2500 has f = 1.25: its ring takes the end colour, is dashed, and its
    // tooltip says 0.50 µs after the scale.
    const double t = kVu::StationTimeNs(s) - fTMin;
    const double f = t / fTSpan;
    std::string when;
    if (f < 0) when = fmt::format(", {:.2f} \xC2\xB5s before the time scale", -t / 1000);
    if (f > 1) when = fmt::format(", {:.2f} \xC2\xB5s after the time scale", (t - fTSpan) / 1000);
    const bool outOfScale = !when.empty();
    const bool dead = IsDead(fContext, s.fId);
    // The truth list runs parallel to the stations; the bound lets it be shorter or empty, in
    // which case no station is marked.
    const bool accidental = i < fInput.fTruth.size() && fInput.fTruth[i] == Truth::kAccidental;
    // With fill radius r, the white outline covers r - 0.75 to r + 0.75, the time ring r + 1 to r
    // + 4, and the thin grey outline closes it at about r + 4.3. Changing one radius or stroke
    // width can make the bands run into each other. The group stays open for the strokes below, so
    // that the tooltip covers them as well.
    fmt::format_to(fIt,
                   "<g><title>station {} ({}{}{}): {:.3g} VEM, t = {:.0f} ns{}, trigger type {}, bits 0x{:x}</title>"
                   "<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"{:.1f}\" fill=\"none\" stroke=\"#555555\" "
                   "stroke-width=\"0.6\"/>"
                   "<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"{:.1f}\" fill=\"none\" stroke=\"{}\" stroke-width=\"3\"{}/>"
                   "<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"{:.1f}\" fill=\"{}\" stroke=\"#ffffff\" "
                   "stroke-width=\"1.5\"/>",
                   s.fId, fStyle[i]->fName, dead ? ", dead in the status file" : "",
                   accidental ? ", simulated accidental" : "", signal, t, when, s.fTriggerType, s.fTriggerBits, x, y,
                   r + 4.3, x, y, r + 2.5, TimeColour(f), outOfScale ? " stroke-dasharray=\"2.5 2\"" : "", x, y, r,
                   fStyle[i]->fColour);
    // A diagonal through the centre, from 0.8 r left of and below it to 0.8 r right of and above
    // it, so it grows with the marker.
    if (dead)
      fmt::format_to(fIt, "<path d=\"M{:.1f} {:.1f}l{:.1f} {:.1f}\" stroke=\"{}\" stroke-width=\"2\"/>", x - r * 0.8,
                     y + r * 0.8, 1.6 * r, -1.6 * r, kDeadColour);
    if (accidental)
      fmt::format_to(fIt, "<path d=\"M{0:.1f} {1:.1f}l7 7m0 -7l-7 7\" stroke=\"#000000\" stroke-width=\"1.5\"/>",
                     x - 3.5, y - 3.5);
    Append(fOut, "</g>\n");
    // Just outside the outer ring, so that labels keep clear of the whole marker and not only of
    // its fill.
    fLabels.AddObstacle(x, y, r + 4.5);
    fToLabel.push_back({x, y, r + 4.5, s.fId});
  }
}

// The axis projected on the ground from (x, y), towards where the shower
// came from: 3 km long for a horizontal shower.
void Painter::Arrow(double x, double y, double u, double v, const char* colour, const char* dash, const char* marker,
                    const char* title) {
  // u and v are the ground components of a unit vector, so the length shows the inclination: at a
  // zenith angle of 30 degrees the arrow covers 3000 * 0.5 = 1500 m, and a vertical shower gives
  // one of no length. The y component is subtracted because north is up.
  const double length = 3000 * fFrame.Scale();
  const double ex = x + length * u, ey = y - length * v;
  fmt::format_to(fIt,
                 "<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"{}\" stroke-width=\"2\"{} "
                 "marker-end=\"url(#{})\" clip-path=\"url(#{})\"><title>{}</title></line>\n",
                 x, y, ex, ey, colour, dash, Id(marker), Id("plot"), title);
  fLabels.AddObstacle(Segment{x, y, ex, ey, 4});
}

void Painter::CoresAndDirections() {
  const TShowerParams& shower = fEvent.fShowerParams;
  // A core outside the plot is treated like a missing one, for its own marker and as the start of
  // the simulated arrow.
  const bool lineCore = fInput.fHasCore && fFrame.Inside(fInput.fCoreX, fInput.fCoreY);
  if (lineCore) {
    const double x = fFrame.X(fInput.fCoreX), y = fFrame.Y(fInput.fCoreY);
    // Starts at the top corner, 7 above the core, and goes round the diamond, so the core is at
    // its centre.
    fmt::format_to(fIt,
                   "<path d=\"M{:.1f} {:.1f}l7 7l-7 7l-7 -7z\" fill=\"none\" stroke=\"{}\" "
                   "stroke-width=\"2\"><title>core of the event line</title></path>\n",
                   x, y - 7, kSimulatedColour);
    fLabels.AddObstacle(Box::Around(x, y, 8, 8));
  }
  const bool fittedCore = std::isfinite(shower.fXCore) && std::isfinite(shower.fYCore) &&
                          fFrame.Inside(shower.fXCore, shower.fYCore);
  // Needs a starting point, so with neither core in the plot the simulated direction is left to
  // the legend's table.
  if (fContext.fSimulated) {
    // From the core of the line (the simulated core), else from the fitted one.
    const double zenith = fContext.fSimulated->fZenith * 3.14159265358979323846 / 180;
    const double azimuth = fContext.fSimulated->fAzimuth * 3.14159265358979323846 / 180;
    // Azimuth counts from the x axis towards y. A zenith of 30 and an azimuth of 90 degrees give u
    // = 0 and v = 0.5, an arrow straight up.
    const double u = std::sin(zenith) * std::cos(azimuth), v = std::sin(zenith) * std::sin(azimuth);
    if (lineCore)
      Arrow(fFrame.X(fInput.fCoreX), fFrame.Y(fInput.fCoreY), u, v, kSimulatedColour, " stroke-dasharray=\"6 3\"",
            "arrow-simulated", "simulated direction");
    else if (fittedCore)
      Arrow(fFrame.X(shower.fXCore), fFrame.Y(shower.fYCore), u, v, kSimulatedColour, " stroke-dasharray=\"6 3\"",
            "arrow-simulated", "simulated direction");
  }
  // The simulated arrow has to be handled before this return, since it can start from the core of
  // the line when no fitted core is in the plot.
  if (!fittedCore) return;
  const double cx = fFrame.X(shower.fXCore), cy = fFrame.Y(shower.fYCore);
  fmt::format_to(fIt,
                 "<path d=\"M{:.1f} {:.1f}h16m-8 -8v16\" stroke=\"#000000\" stroke-width=\"2.5\">"
                 "<title>fitted core</title></path>\n",
                 cx - 8, cy);
  fLabels.AddObstacle(Box::Around(cx, cy, 9, 9));
  // The arrow is drawn only when ResultAngles yields a direction, the same condition that fills
  // the fitted row of the table.
  if (ResultAngles(fEvent, fResult)) Arrow(cx, cy, shower.fU, shower.fV, "#000000", "", "arrow", "fitted direction");
}

// Every label after every marker and arrow, so that nothing covers a label;
// each where it overlaps nothing, when such a place exists.
void Painter::StationLabels() {
  for (const Label& label : fToLabel) {
    const std::string text = std::to_string(label.fId);
    // An estimate from the number of characters: a four-digit id at size 10 takes 0.62 * 10 * 4 =
    // 24.8 by 12 units.
    const double width = TextWidth(text, kLabelSize), height = kLabelSize + 2;
    const Box box = fLabels.Place(label.fX, label.fY, label.fRadius, width, height);
    // SVG places text by its baseline, so the text sits 3 units above the bottom of the box that
    // was reserved.
    fmt::format_to(fIt, "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"{}\" fill=\"#222222\" {}>{}</text>\n",
                   box.fLeft, box.fBottom - 3, kLabelSize, kHalo, text);
  }
}

// On entry y is the baseline of the heading; on return it is that of the last table row, or of the
// energy line when there is a simulation.
void Painter::DirectionTable(double& y) {
  // Moves down one row before it writes, so the first row lies 20 below the heading. The angles
  // are right-aligned under their headings, and a direction that is absent gives one "none" in the
  // azimuth column.
  const auto row = [&](const char* what, const std::optional<ZenithAzimuth>& direction, const char* colour) {
    y += 20;
    if (direction)
      fmt::format_to(fIt,
                     "<text x=\"{}\" y=\"{}\" font-size=\"13\" fill=\"{}\">{}</text>"
                     "<text x=\"{}\" y=\"{}\" font-size=\"13\" text-anchor=\"end\">{:.1f}\xC2\xB0</text>"
                     "<text x=\"{}\" y=\"{}\" font-size=\"13\" text-anchor=\"end\">{:.1f}\xC2\xB0</text>\n",
                     kLegendLeft, y, colour, what, kLegendLeft + 150, y, direction->fZenith, kLegendLeft + 232, y,
                     direction->fAzimuth);
    else
      fmt::format_to(fIt, "<text x=\"{}\" y=\"{}\" font-size=\"13\" fill=\"{}\">{}</text>"
                     "<text x=\"{}\" y=\"{}\" font-size=\"13\" text-anchor=\"end\">none</text>\n",
                     kLegendLeft, y, colour, what, kLegendLeft + 232, y);
  };
  fmt::format_to(fIt,
                 "<text x=\"{}\" y=\"{}\" font-size=\"14\" font-weight=\"bold\">direction</text>"
                 "<text x=\"{}\" y=\"{}\" font-size=\"12\" text-anchor=\"end\">zenith</text>"
                 "<text x=\"{}\" y=\"{}\" font-size=\"12\" text-anchor=\"end\">azimuth</text>\n",
                 kLegendLeft, y, kLegendLeft + 150, y, kLegendLeft + 232, y);
  row("fitted", ResultAngles(fEvent, fResult), "#000000");
  if (!fContext.fSimulated) return;
  row("simulated", ZenithAzimuth{fContext.fSimulated->fZenith, fContext.fSimulated->fAzimuth}, kSimulatedColour);
  y += 24;
  fmt::format_to(fIt,
                 "<text x=\"{}\" y=\"{}\" font-size=\"13\" fill=\"{}\">simulated energy</text>"
                 "<text x=\"{}\" y=\"{}\" font-size=\"13\" text-anchor=\"end\">{:.3g} EeV</text>\n"
                 "<text x=\"{}\" y=\"{}\" font-size=\"12\" text-anchor=\"end\">lg(E/eV) = {:.2f}</text>\n",
                 kLegendLeft, y, kSimulatedColour, kLegendLeft + 232, y, fContext.fSimulated->fEnergy / 1e18,
                 kLegendLeft + 232, y + 17, std::log10(fContext.fSimulated->fEnergy));
}

void Painter::Legend() {
  // y is a running baseline, and each block moves it on for the next, so a new entry shifts
  // everything below it. As it stands the direction table starts at 631 and its last possible line
  // is at 712, inside the height of 820.
  double y = kPlotTop + 10;
  fmt::format_to(fIt, "<text x=\"{}\" y=\"{}\" font-size=\"14\" font-weight=\"bold\">final list (fill)</text>\n",
                 kLegendLeft, y);
  for (const ListStyle& list : kLists) {
    y += 21;
    // The circle is centred 4 above the baseline, about the middle of the text beside it.
    fmt::format_to(fIt,
                   "<circle cx=\"{}\" cy=\"{}\" r=\"7\" fill=\"{}\" stroke=\"#555555\" stroke-width=\"0.6\"/>"
                   "<text x=\"{}\" y=\"{}\" font-size=\"13\">{}</text>\n",
                   kLegendLeft + 8, y - 4, list.fColour, kLegendLeft + 22, y, list.fName);
  }
  y += 30;
  fmt::format_to(fIt, "<text x=\"{}\" y=\"{}\" font-size=\"14\" font-weight=\"bold\">not in the event</text>\n",
                 kLegendLeft, y);
  y += 21;
  fmt::format_to(fIt,
                 "<circle cx=\"{}\" cy=\"{}\" r=\"3\" fill=\"none\" stroke=\"{}\"/>"
                 "<text x=\"{}\" y=\"{}\" font-size=\"13\">silent station</text>\n",
                 kLegendLeft + 8, y - 4, kSilentColour, kLegendLeft + 22, y);
  y += 21;
  fmt::format_to(fIt,
                 "<circle cx=\"{0}\" cy=\"{1}\" r=\"4.5\" fill=\"#ffffff\" stroke=\"{2}\" stroke-width=\"1.5\"/>"
                 "<path d=\"M{3} {4}l6.4 -6.4\" stroke=\"{2}\" stroke-width=\"1.5\"/>"
                 "<text x=\"{5}\" y=\"{6}\" font-size=\"13\">dead station (status file);</text>\n"
                 "<text x=\"{5}\" y=\"{7}\" font-size=\"13\">a stroke across a marker: dead</text>\n",
                 kLegendLeft + 8, y - 4, kDeadColour, kLegendLeft + 4.8, y - 0.8, kLegendLeft + 22, y, y + 16);
  // Covers the second text line of the entry above, 16 down, and the usual gap of 30.
  y += 46;
  fmt::format_to(fIt, "<text x=\"{}\" y=\"{}\" font-size=\"14\" font-weight=\"bold\">signal (area)</text>\n",
                 kLegendLeft, y);
  double x = kLegendLeft + 8;
  y += 30;
  // Uses MarkerRadius itself, so the samples follow any change to the markers. x is the left edge
  // of a circle; radii of about 6.6, 11.9 and 17.9 with gaps of 30 end near 886.
  for (double signal : {3.0, 30.0, 300.0}) {
    const double r = MarkerRadius(signal);
    fmt::format_to(fIt,
                   "<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"{:.1f}\" fill=\"#dddddd\" stroke=\"#555555\"/>"
                   "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"11\" text-anchor=\"middle\">{:g} VEM</text>\n",
                   x + r, y, r, x + r, y + 32, signal);
    x += 2 * r + 30;
  }
  y += 62;
  fmt::format_to(fIt, "<text x=\"{}\" y=\"{}\" font-size=\"14\" font-weight=\"bold\">trigger time (ring)</text>\n",
                 kLegendLeft, y);
  y += 10;
  // The scale with a triangle at each end for the times beyond it.
  constexpr int kSteps = 20;
  const double left = kLegendLeft + 14;
  // Twenty rectangles of 10 units make a bar 200 long. Dividing by 19 rather than 20 lets the last
  // one reach exactly 1, the colour of the scale's end.
  for (int i = 0; i < kSteps; ++i)
    fmt::format_to(fIt, "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"10\" height=\"14\" fill=\"{}\"/>", left + 10.0 * i, y,
                   TimeColour(i / (kSteps - 1.0)));
  fmt::format_to(fIt,
                 "\n<path d=\"M{0:.1f} {1:.1f}l-10 7l10 7z\" fill=\"{2}\" stroke=\"#555555\" stroke-width=\"0.6\" "
                 "stroke-dasharray=\"2 1.5\"/><path d=\"M{3:.1f} {1:.1f}l10 7l-10 7z\" fill=\"{4}\" stroke=\"#555555\" "
                 "stroke-width=\"0.6\" stroke-dasharray=\"2 1.5\"/>\n",
                 left - 2, y, TimeColour(0), left + 10.0 * kSteps + 2, TimeColour(1));
  // The scale starts at 0 because times are shown relative to fTMin; its end is the length in
  // microseconds, which SetTimeScale must have set.
  fmt::format_to(fIt,
                 "<text x=\"{}\" y=\"{}\" font-size=\"11\">0</text>"
                 "<text x=\"{}\" y=\"{}\" font-size=\"11\" text-anchor=\"end\">{:.2f} \xC2\xB5s</text>\n",
                 left, y + 28, left + 10.0 * kSteps, y + 28, fTSpan / 1000);
  y += 46;
  fmt::format_to(fIt,
                 "<circle cx=\"{}\" cy=\"{}\" r=\"6\" fill=\"none\" stroke=\"{}\" stroke-width=\"3\" "
                 "stroke-dasharray=\"2.5 2\"/><text x=\"{}\" y=\"{}\" font-size=\"13\">dashed: before or after "
                 "the scale</text>\n",
                 kLegendLeft + 8, y - 4, TimeColour(0.5), kLegendLeft + 22, y);
  y += 16;
  fmt::format_to(fIt, "<text x=\"{}\" y=\"{}\" font-size=\"11\">scale: earliest to latest candidate</text>\n",
                 kLegendLeft + 22, y);
  y += 32;
  fmt::format_to(fIt,
                 "<path d=\"M{0} {1}h16m-8 -8v16\" stroke=\"#000000\" stroke-width=\"2.5\"/>"
                 "<text x=\"{2}\" y=\"{3}\" font-size=\"13\">fitted core and direction</text>\n",
                 kLegendLeft, y, kLegendLeft + 22, y + 4);
  y += 22;
  fmt::format_to(fIt,
                 "<path d=\"M{0} {1}l7 7l-7 7l-7 -7z\" fill=\"none\" stroke=\"{4}\" stroke-width=\"2\"/>"
                 "<text x=\"{2}\" y=\"{3}\" font-size=\"13\">core of the event line</text>\n",
                 kLegendLeft + 8, y - 7, kLegendLeft + 22, y + 4, kSimulatedColour);
  y += 22;
  fmt::format_to(fIt,
                 "<path d=\"M{0} {1}h18\" stroke=\"{4}\" stroke-width=\"2\" stroke-dasharray=\"6 3\"/>"
                 "<text x=\"{2}\" y=\"{3}\" font-size=\"13\">simulated direction</text>\n",
                 kLegendLeft, y, kLegendLeft + 22, y + 4, kSimulatedColour);
  y += 22;
  fmt::format_to(fIt,
                 "<path d=\"M{0} {1}l7 7m0 -7l-7 7\" stroke=\"#000000\" stroke-width=\"1.5\"/>"
                 "<text x=\"{2}\" y=\"{3}\" font-size=\"13\">simulated accidental</text>\n",
                 kLegendLeft + 4.5, y - 3.5, kLegendLeft + 22, y + 4);
  y += 36;
  DirectionTable(y);
}

// Meant for one call per Painter: the buffer is never cleared, so a second call would append a
// second document. The first two calls fill what EventStations and Legend read.
std::string Painter::Paint() {
  SortIntoLists();
  SetTimeScale();
  // An XML declaration may stand only at the very start of a document, so it is written before
  // anything else and left out for a picture inside a page.
  if (fContext.fXmlDeclaration) Append(fOut, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  fmt::format_to(fIt,
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\" "
                 "font-family=\"sans-serif\">\n"
                 "<rect width=\"{0}\" height=\"{1}\" fill=\"#ffffff\"/>\n",
                 kWidth, kHeight);
  // The clip path cuts arrows at the border of the plot. Each arrow colour has its own marker,
  // since the head does not take the colour of the line.
  fmt::format_to(fIt,
                 "<defs><clipPath id=\"{0}\"><rect x=\"{1}\" y=\"{2}\" width=\"{3}\" height=\"{3}\"/></clipPath>"
                 "<marker id=\"{4}\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"7\" markerHeight=\"7\" "
                 "orient=\"auto\"><path d=\"M0 0L10 5L0 10z\"/></marker>"
                 "<marker id=\"{5}\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"7\" markerHeight=\"7\" "
                 "orient=\"auto\"><path d=\"M0 0L10 5L0 10z\" fill=\"{6}\"/></marker></defs>\n",
                 Id("plot"), kPlotLeft, kPlotTop, kPlotSize, Id("arrow"), Id("arrow-simulated"), kSimulatedColour);
  Title();
  // The background of the plot is opaque, so it has to come before the stations.
  fmt::format_to(fIt, "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"#fcfcfc\" stroke=\"#cccccc\"/>\n",
                 kPlotLeft, kPlotTop, kPlotSize, kPlotSize);

  ArrayAround();
  EventStations();
  CoresAndDirections();

  // Scale bar.
  const double km = 1000 * fFrame.Scale();
  // The longer bar is used when it fits half the plot. A span of 6600 m has 106 units per km, and
  // 530 for 5 km exceeds 350, so the bar is 1 km; a span of 20 km has 35 per km, and 5 km take
  // 175.
  const int barKm = km * 5 <= kPlotSize / 2 ? 5 : 1;
  const double barX = kPlotLeft + 15, barY = kPlotTop + kPlotSize - 15;
  fmt::format_to(fIt,
                 "<path d=\"M{:.1f} {:.1f}h{:.1f}\" stroke=\"#000000\" stroke-width=\"2\"/>"
                 "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"12\" {}>{} km</text>\n",
                 barX, barY, barKm * km, barX, barY - 7, kHalo, barKm);
  // The last obstacle: it must be known before StationLabels runs, or an id could be put over the
  // bar.
  fLabels.AddObstacle(Box{barX - 2, barY - 20, barX + barKm * km + 2, barY + 3});

  StationLabels();
  Legend();
  Append(fOut, "</svg>\n");
  return fmt::to_string(fOut);
}

}  // namespace

// Times without a calendar date, for which gmtime_r returns null, give "date unknown". The
// reentrant call writes to a local tm rather than to the one that gmtime shares.
std::string UtcDate(unsigned gpsSecond) {
  const std::time_t unix = static_cast<std::time_t>(kQuellUtil::UNIXsecond(static_cast<int>(gpsSecond)));
  std::tm tm{};
  if (!gmtime_r(&unix, &tm)) return "date unknown";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

std::string T4Words(unsigned word, std::string_view selection) {
  // Tested before the selection is looked at, since this value is a marker and not a set of bits.
  if (word == TVuEvent::kT4NotComputed) return "T4 not computed";
  // In this selection the word is a plain answer, where 1 alone means passed, so it must not reach
  // the decoding of bits below.
  if (selection == "experimental") return word == 1 ? "experimental T4 passed" : "experimental T4 failed";
  if (word == 0) return "no T4";
  constexpr unsigned kKnown = TVuEvent::kT4ThreeStations | TVuEvent::kT4FourStations | TVuEvent::kT4Fd;
  // A word with a bit not known here, or with the FD bit alone, would give a sentence with a gap
  // in it, so its number is shown instead.
  if ((word & ~kKnown) != 0 || (word & ~TVuEvent::kT4Fd) == 0) return fmt::format("T4 word {}", word);
  std::string text = "T4 by ";
  if (word & TVuEvent::kT4ThreeStations) text += "three stations of trigger type 3 or more";
  // Joins the two reasons only when both bits are set: "T4 by three stations of trigger type 3 or
  // more and by four stations".
  if ((word & TVuEvent::kT4ThreeStations) && (word & TVuEvent::kT4FourStations)) text += " and by ";
  if (word & TVuEvent::kT4FourStations) text += "four stations";
  if (word & TVuEvent::kT4Fd) text += ", FD-triggered event";
  return text;
}

std::string T5Words(int t5) {
  if (t5 == 0) return "no T5";
  // 1 is an answer of its own and not a station id, so it is tested before the general case.
  if (t5 == 1) return "T5 (five of the six first-crown neighbours working)";
  return fmt::format("T5 (all six first-crown neighbours of station {} working)", t5);
}

std::string RenderEventDisplay(const TVuEvent& event, const SelectionResult& result, const InputEvent& input,
                               const DisplayContext& context) {
  return Painter(event, result, input, context).Paint();
}

}  // namespace vuio
