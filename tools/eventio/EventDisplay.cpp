#include "EventDisplay.h"

#include "kQuellUtil.h"
#include "kVu.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <ctime>
#include <iterator>
#include <limits>
#include <vector>

namespace vuio {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kWidth = 980;
constexpr double kHeight = 800;
constexpr double kPlotLeft = 20;
constexpr double kPlotTop = 70;
constexpr double kPlotSize = 700;
constexpr double kLegendLeft = 750;
// A white outline that keeps labels readable over markers and lines.
constexpr const char* kHalo = "stroke=\"#ffffff\" stroke-width=\"3\" paint-order=\"stroke\"";

struct ListStyle {
  const char* fName;
  const char* fColour;
};
// Fill colours of the final lists, in the order of the result lines.
constexpr ListStyle kLists[] = {{"candidate", "#2ca02c"},
                                {"secondary", "#1f77b4"},
                                {"rejected", "#8c8c8c"},
                                {"accidental", "#d62728"},
                                {"lonely", "#ff7f0e"}};
constexpr ListStyle kNoList = {"in no list", "#ffffff"};

void Append(fmt::memory_buffer& out, std::string_view text) { out.append(text.data(), text.data() + text.size()); }

// A perceptually ordered colour scale from dark blue (0) to yellow (1).
std::string TimeColour(double f) {
  static const double kStops[][3] = {
      {68, 1, 84}, {59, 82, 139}, {33, 145, 140}, {94, 201, 98}, {253, 231, 37}};
  if (!(f > 0)) f = 0;
  if (f > 1) f = 1;
  const double x = f * 4;
  const int i = std::min(3, static_cast<int>(x));
  const double t = x - i;
  int rgb[3];
  for (int c = 0; c < 3; ++c) rgb[c] = static_cast<int>(std::lround(kStops[i][c] + t * (kStops[i + 1][c] - kStops[i][c])));
  return fmt::format("#{:02x}{:02x}{:02x}", rgb[0], rgb[1], rgb[2]);
}

std::string UtcDate(unsigned gpsSecond) {
  const std::time_t unix = static_cast<std::time_t>(kQuellUtil::UNIXsecond(static_cast<int>(gpsSecond)));
  std::tm tm{};
  if (!gmtime_r(&unix, &tm)) return "date unknown";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

std::string T4Text(unsigned word) {
  if (word == TVuEvent::kT4NotComputed) return "T4 not computed";
  std::string text = fmt::format("T4 {}", word);
  if (word & TVuEvent::kT4ThreeStations) text += " (3 stations)";
  if (word & TVuEvent::kT4FourStations) text += " (4 stations)";
  if (word & TVuEvent::kT4Fd) text += " (FD)";
  return text;
}

// Maps ground coordinates (m) onto the square plot area, north up.
class Frame {
public:
  Frame(double xMin, double xMax, double yMin, double yMax) {
    const double span = std::max({xMax - xMin, yMax - yMin, 3000.0}) + 2000;
    fScale = kPlotSize / span;
    fX0 = 0.5 * (xMin + xMax) - 0.5 * span;
    fY0 = 0.5 * (yMin + yMax) + 0.5 * span;
  }
  double X(double x) const { return kPlotLeft + (x - fX0) * fScale; }
  double Y(double y) const { return kPlotTop + (fY0 - y) * fScale; }
  double Scale() const { return fScale; }
  bool Inside(double x, double y) const {
    const double px = X(x), py = Y(y);
    return px >= kPlotLeft && px <= kPlotLeft + kPlotSize && py >= kPlotTop && py <= kPlotTop + kPlotSize;
  }

private:
  double fScale = 1, fX0 = 0, fY0 = 0;
};

double MarkerRadius(double signal) { return 3 + 6 * std::log10(1 + std::max(0.0, signal)); }

}  // namespace

std::string RenderEventDisplay(const TVuEvent& event, const SelectionResult& result, const InputEvent& input) {
  fmt::memory_buffer out;
  auto it = std::back_inserter(out);
  const std::vector<TCalibStation>& stations = event.fCalibStations;

  // Final list of each station: the first list that holds it.
  std::vector<const ListStyle*> style(stations.size(), &kNoList);
  const std::vector<TCalibStation*>* lists[] = {&event.fCandidateStations, &event.fSecondaryStations,
                                                &event.fRejectedStations, &event.fAccidentalStations,
                                                &event.fLonelyStations};
  for (int l = 4; l >= 0; --l)
    for (const TCalibStation* s : *lists[l]) style[static_cast<std::size_t>(s - stations.data())] = &kLists[l];

  double xMin = std::numeric_limits<double>::infinity(), xMax = -xMin, yMin = xMin, yMax = -xMin;
  for (const TCalibStation& s : stations) {
    if (!std::isfinite(s.fX) || !std::isfinite(s.fY)) continue;
    xMin = std::min(xMin, s.fX);
    xMax = std::max(xMax, s.fX);
    yMin = std::min(yMin, s.fY);
    yMax = std::max(yMax, s.fY);
  }
  if (!(xMin <= xMax)) xMin = xMax = yMin = yMax = 0;
  const Frame frame(xMin, xMax, yMin, yMax);

  // Time scale: from the earliest to the latest candidate (every station
  // when fewer than two candidates); stations outside take the end colours.
  double tMin = std::numeric_limits<double>::infinity(), tMax = -tMin;
  const auto widen = [&](const TCalibStation& s) {
    const double t = kVu::StationTimeNs(s);
    tMin = std::min(tMin, t);
    tMax = std::max(tMax, t);
  };
  if (event.fCandidateStations.size() >= 2)
    for (const TCalibStation* s : event.fCandidateStations) widen(*s);
  else
    for (const TCalibStation& s : stations) widen(s);
  if (!(tMin <= tMax)) tMin = tMax = 0;
  const double tSpan = std::max(tMax - tMin, 1.0);

  fmt::format_to(it,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\" "
                 "font-family=\"sans-serif\">\n"
                 "<rect width=\"{0}\" height=\"{1}\" fill=\"#ffffff\"/>\n",
                 kWidth, kHeight);
  fmt::format_to(it, "<text x=\"20\" y=\"30\" font-size=\"20\" font-weight=\"bold\">Event {} \xE2\x80\x94 {} \xE2\x80\x94 {} \xE2\x80\x94 T5 {}</text>\n",
                 event.fEventId, UtcDate(event.fT3.fSecond), T4Text(event.fT4Flags), result.fT5);
  fmt::format_to(it,
                 "<text x=\"20\" y=\"54\" font-size=\"14\">selection {}: {}; ICRC2005 {}; {} stations, {} "
                 "candidates</text>\n",
                 result.fSelection, result.fSelected ? "selected" : "not selected", result.fIcrc2005 ? "yes" : "no",
                 stations.size(), event.fCandidateStations.size());
  fmt::format_to(it, "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"#fafafa\" stroke=\"#cccccc\"/>\n",
                 kPlotLeft, kPlotTop, kPlotSize, kPlotSize);

  // Stations, the largest first so that small markers stay visible.
  std::vector<std::size_t> order(stations.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return stations[a].SigInVEM() > stations[b].SigInVEM(); });
  for (std::size_t i : order) {
    const TCalibStation& s = stations[i];
    if (!std::isfinite(s.fX) || !std::isfinite(s.fY)) continue;
    const double x = frame.X(s.fX), y = frame.Y(s.fY);
    const double signal = s.SigInVEM();
    const double t = kVu::StationTimeNs(s);
    fmt::format_to(it,
                   "<g><title>station {} ({}): {:.3g} VEM, t = {:.0f} ns, trigger type {}, bits 0x{:x}</title>"
                   "<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"{:.1f}\" fill=\"{}\" fill-opacity=\"0.85\" stroke=\"{}\" "
                   "stroke-width=\"3\"/>",
                   s.fId, style[i]->fName, signal, t - tMin, s.fTriggerType, s.fTriggerBits, x, y,
                   MarkerRadius(std::isfinite(signal) ? signal : 0), style[i]->fColour,
                   TimeColour((t - tMin) / tSpan));
    if (i < input.fTruth.size() && input.fTruth[i] == Truth::kAccidental)
      fmt::format_to(it, "<path d=\"M{0:.1f} {1:.1f}l8 8m0 -8l-8 8\" stroke=\"#000000\" stroke-width=\"1.5\"/>",
                     x - 4, y - 4);
    fmt::format_to(it, "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"10\" fill=\"#333333\" {}>{}</text></g>\n",
                   x + MarkerRadius(std::isfinite(signal) ? signal : 0) + 2, y - 2, kHalo, s.fId);
  }

  // The core of the line, and the fitted core with the arrival direction.
  if (input.fHasCore && frame.Inside(input.fCoreX, input.fCoreY))
    fmt::format_to(it,
                   "<path d=\"M{0:.1f} {1:.1f}l7 7l-7 7l-7 -7z\" fill=\"none\" stroke=\"#7b2cbf\" "
                   "stroke-width=\"2\"><title>core of the event line</title></path>\n",
                   frame.X(input.fCoreX), frame.Y(input.fCoreY) - 7);
  const TShowerParams& shower = event.fShowerParams;
  if (std::isfinite(shower.fXCore) && std::isfinite(shower.fYCore) && frame.Inside(shower.fXCore, shower.fYCore)) {
    const double cx = frame.X(shower.fXCore), cy = frame.Y(shower.fYCore);
    fmt::format_to(it,
                   "<path d=\"M{0:.1f} {1:.1f}h16m-8 -8v16\" stroke=\"#000000\" stroke-width=\"2.5\">"
                   "<title>fitted core</title></path>\n",
                   cx - 8, cy);
    if (std::isfinite(shower.fU) && std::isfinite(shower.fV)) {
      // The axis projected on the ground, pointing to where the shower came
      // from: 3 km for a horizontal shower.
      const double length = 3000 * frame.Scale();
      const double ex = cx + length * shower.fU, ey = cy - length * shower.fV;
      const double sinTheta = std::min(1.0, std::hypot(shower.fU, shower.fV));
      const double theta = std::asin(sinTheta) * 180 / kPi;
      const double phi = std::atan2(shower.fV, shower.fU) * 180 / kPi;
      fmt::format_to(it,
                     "<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"#000000\" "
                     "stroke-width=\"2\" marker-end=\"url(#arrow)\"/>\n"
                     "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"12\" text-anchor=\"{}\" {}>\xCE\xB8 {:.1f}\xC2\xB0, "
                     "\xCF\x86 {:.1f}\xC2\xB0</text>\n",
                     cx, cy, ex, ey, ex + (shower.fU < 0 ? -8 : 8), ey + (shower.fV < 0 ? 16 : -8),
                     shower.fU < 0 ? "end" : "start", kHalo, theta, phi);
    }
  }
  Append(out,
         "<defs><marker id=\"arrow\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"7\" "
         "markerHeight=\"7\" orient=\"auto\"><path d=\"M0 0L10 5L0 10z\"/></marker></defs>\n");

  // Scale bar.
  const double km = 1000 * frame.Scale();
  const int barKm = km * 5 <= kPlotSize / 2 ? 5 : 1;
  fmt::format_to(it,
                 "<path d=\"M{:.1f} {:.1f}h{:.1f}\" stroke=\"#000000\" stroke-width=\"2\"/>"
                 "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"12\">{} km</text>\n",
                 kPlotLeft + 15, kPlotTop + kPlotSize - 15, barKm * km, kPlotLeft + 15, kPlotTop + kPlotSize - 22,
                 barKm);

  // Legend: lists, signal sizes, time scale, symbols.
  double y = kPlotTop + 10;
  fmt::format_to(it, "<text x=\"{}\" y=\"{}\" font-size=\"14\" font-weight=\"bold\">final list</text>\n",
                 kLegendLeft, y);
  for (const ListStyle& list : kLists) {
    y += 22;
    fmt::format_to(it,
                   "<circle cx=\"{}\" cy=\"{}\" r=\"7\" fill=\"{}\" stroke=\"#555555\"/>"
                   "<text x=\"{}\" y=\"{}\" font-size=\"13\">{}</text>\n",
                   kLegendLeft + 8, y - 4, list.fColour, kLegendLeft + 22, y, list.fName);
  }
  y += 34;
  fmt::format_to(it, "<text x=\"{}\" y=\"{}\" font-size=\"14\" font-weight=\"bold\">signal</text>\n", kLegendLeft, y);
  double x = kLegendLeft + 8;
  y += 34;
  for (double signal : {3.0, 30.0, 300.0}) {
    const double r = MarkerRadius(signal);
    fmt::format_to(it,
                   "<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"{:.1f}\" fill=\"#dddddd\" stroke=\"#555555\"/>"
                   "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"11\" text-anchor=\"middle\">{:g} VEM</text>\n",
                   x + r, y, r, x + r, y + 34, signal);
    x += 2 * r + 34;
  }
  y += 70;
  fmt::format_to(it,
                 "<text x=\"{}\" y=\"{}\" font-size=\"14\" font-weight=\"bold\">trigger time (ring)</text>\n",
                 kLegendLeft, y);
  y += 12;
  constexpr int kSteps = 20;
  for (int i = 0; i < kSteps; ++i)
    fmt::format_to(it, "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"10\" height=\"14\" fill=\"{}\"/>", kLegendLeft + 10.0 * i,
                   y, TimeColour(i / (kSteps - 1.0)));
  fmt::format_to(it,
                 "\n<text x=\"{}\" y=\"{}\" font-size=\"11\">0</text>"
                 "<text x=\"{}\" y=\"{}\" font-size=\"11\" text-anchor=\"end\">{:.2f} \xC2\xB5s</text>\n",
                 kLegendLeft, y + 28, kLegendLeft + 10.0 * kSteps, y + 28, tSpan / 1000);
  y += 50;
  fmt::format_to(it,
                 "<path d=\"M{0} {1}h16m-8 -8v16\" stroke=\"#000000\" stroke-width=\"2.5\"/>"
                 "<text x=\"{2}\" y=\"{3}\" font-size=\"13\">fitted core, arrival direction</text>\n",
                 kLegendLeft, y, kLegendLeft + 22, y + 4);
  y += 24;
  fmt::format_to(it,
                 "<path d=\"M{0} {1}l7 7l-7 7l-7 -7z\" fill=\"none\" stroke=\"#7b2cbf\" stroke-width=\"2\"/>"
                 "<text x=\"{2}\" y=\"{3}\" font-size=\"13\">core of the event line</text>\n",
                 kLegendLeft + 8, y - 7, kLegendLeft + 22, y + 4);
  y += 24;
  fmt::format_to(it,
                 "<path d=\"M{0} {1}l8 8m0 -8l-8 8\" stroke=\"#000000\" stroke-width=\"1.5\"/>"
                 "<text x=\"{2}\" y=\"{3}\" font-size=\"13\">simulated accidental</text>\n",
                 kLegendLeft + 4, y - 4, kLegendLeft + 22, y + 4);
  Append(out, "</svg>\n");
  return fmt::to_string(out);
}

}  // namespace vuio
