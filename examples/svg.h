#pragma once
// The examples' pictures: one SVG file with a side view of the scene (world x to the right, y up)
// at a few instants drawn over each other, faint to solid, and beside it a plot of values over
// time. Plain text, no library.
//
// Structure the example check reads: every instant is a <g class="frame"> holding one shape per
// body drawn, every plotted series a <polyline class="curve">.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace svg {

struct Point {
    double x = 0, y = 0;
};

// The convex hull of `points`, counter-clockwise: the side-view outline of a body from its corners.
inline std::vector<Point> Hull(std::vector<Point> points) {
    if (points.size() < 3) return points;
    std::sort(points.begin(), points.end(), [](Point a, Point b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    const auto cross = [](Point o, Point a, Point b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); };
    std::vector<Point> hull(2 * points.size());
    size_t k = 0;
    for (size_t i = 0; i < points.size(); ++i) {  // lower half, then upper half
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
        hull[k++] = points[i];
    }
    for (size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
        hull[k++] = points[i];
    }
    hull.resize(k > 1 ? k - 1 : k);
    return hull;
}

class Picture {
public:
    // `title` heads the picture; the side view shows the world window [x0, x1] x [y0, y1] (m),
    // the plot the values `valueLabel` over the time `duration` (s).
    Picture(std::string title, double x0, double x1, double y0, double y1, std::string valueLabel, double duration)
        : _title(std::move(title)), _x0(x0), _x1(x1), _y0(y0), _y1(y1), _valueLabel(std::move(valueLabel)),
          _duration(duration) {
        _scale = std::min(kView / (x1 - x0), kView / (y1 - y0));
    }

    // Shapes that do not move (the ground, a support), drawn under every instant.
    void Scenery(const std::vector<Point>& world) { _scenery += Poly("polyline", world, "#555", "none", 1, 2); }

    // Starts the drawing of instant `index` of `count`: later instants are drawn more solid.
    void BeginFrame(double time, int index, int count) {
        char head[160];
        std::snprintf(head, sizeof head, "<g class=\"frame\" data-time=\"%.3f\" opacity=\"%.2f\">\n", time,
                      0.25 + 0.75 * (count > 1 ? double(index) / (count - 1) : 1.0));
        _frames += head;
    }
    // A closed outline (a body's side view), a centre line (an arm's links, a rod) or a circle.
    void Outline(const std::vector<Point>& world, const char* colour) {
        _frames += Poly("polygon", world, colour, colour, 0.35, 1.5);
    }
    void Line(const std::vector<Point>& world, const char* colour) {
        _frames += Poly("polyline", world, colour, "none", 1, 3);
    }
    void Circle(Point centre, double radius, const char* colour) {
        const Point c = ToView(centre);
        char text[240];
        std::snprintf(text, sizeof text,
                      "<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\" fill=\"%s\" fill-opacity=\"0.35\" stroke=\"%s\"/>\n",
                      c.x, c.y, radius * _scale, colour, colour);
        _frames += text;
    }
    void EndFrame() { _frames += "</g>\n"; }

    // One plotted series: (time, value) samples, named in the legend.
    void Curve(std::string name, const char* colour, std::vector<Point> samples) {
        _curves.push_back({std::move(name), colour, std::move(samples)});
    }

    // Writes the file; false (with a message) when it cannot be written.
    bool Write(const std::string& path) const {
        std::FILE* file = std::fopen(path.c_str(), "w");
        if (file == nullptr) {
            std::printf("cannot write %s\n", path.c_str());
            return false;
        }
        const double width = kMargin * 3 + kView + kPlotWidth, height = kMargin * 2 + kView;
        std::fprintf(file,
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                     "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"12\">\n"
                     "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
                     "<text x=\"%.0f\" y=\"20\" font-size=\"15\">%s</text>\n",
                     width, height, width, height, kMargin, Escape(_title).c_str());
        std::fprintf(file, "<g class=\"scenery\">\n%s</g>\n%s", _scenery.c_str(), _frames.c_str());
        std::fputs(Plot().c_str(), file);
        std::fputs("</svg>\n", file);
        const bool ok = std::fclose(file) == 0;
        if (!ok) std::printf("cannot write %s\n", path.c_str());
        return ok;
    }

private:
    static constexpr double kMargin = 40, kView = 400, kPlotWidth = 400;
    struct Series {
        std::string name;
        const char* colour;
        std::vector<Point> samples;
    };

    // side view: the window's centre at the centre of the square view area
    Point ToView(Point p) const {
        return {kMargin + kView / 2 + (p.x - (_x0 + _x1) / 2) * _scale,
                kMargin + kView / 2 - (p.y - (_y0 + _y1) / 2) * _scale};
    }
    std::string Poly(const char* element, const std::vector<Point>& world, const char* stroke, const char* fill,
                     double fillOpacity, double width) const {
        std::string text = std::string("<") + element + " points=\"";
        char number[64];
        for (const Point& p : world) {
            const Point v = ToView(p);
            std::snprintf(number, sizeof number, "%.2f,%.2f ", v.x, v.y);
            text += number;
        }
        std::snprintf(number, sizeof number, "\" stroke-width=\"%.1f\" fill-opacity=\"%.2f\"", width, fillOpacity);
        return text + "\" stroke=\"" + stroke + "\" fill=\"" + fill + number + "/>\n";
    }
    static std::string Escape(const std::string& text) {
        std::string out;
        for (const char c : text) {
            if (c == '<') out += "&lt;";
            else if (c == '>') out += "&gt;";
            else if (c == '&') out += "&amp;";
            else out += c;
        }
        return out;
    }

    // axes with their end values, one polyline per series and the legend
    std::string Plot() const {
        double low = 0, high = 0;
        bool first = true;
        for (const Series& s : _curves)
            for (const Point& p : s.samples) {
                low = first ? p.y : std::min(low, p.y);
                high = first ? p.y : std::max(high, p.y);
                first = false;
            }
        if (high - low < 1e-9) high = low + 1;
        const double pad = 0.05 * (high - low);
        low -= pad;
        high += pad;
        const double left = kMargin * 2 + kView, top = kMargin, bottom = kMargin + kView;
        const auto at = [&](Point p) {
            return Point{left + p.x / _duration * kPlotWidth, bottom - (p.y - low) / (high - low) * kView};
        };
        char text[400];
        std::snprintf(text, sizeof text,
                      "<g class=\"plot\">\n<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" "
                      "stroke=\"#888\"/>\n<text x=\"%.0f\" y=\"%.0f\">%.3g</text>\n<text x=\"%.0f\" y=\"%.0f\">%.3g"
                      "</text>\n<text x=\"%.0f\" y=\"%.0f\">0</text>\n<text x=\"%.0f\" y=\"%.0f\" "
                      "text-anchor=\"end\">%.2f s</text>\n<text x=\"%.0f\" y=\"%.0f\">%s</text>\n",
                      left, top, kPlotWidth, kView, left + 4, top + 14, high, left + 4, bottom - 4, low, left,
                      bottom + 14, left + kPlotWidth, bottom + 14, _duration, left, top - 6,
                      Escape(_valueLabel).c_str());
        std::string out = text;
        for (size_t i = 0; i < _curves.size(); ++i) {
            const Series& s = _curves[i];
            out += "<polyline class=\"curve\" fill=\"none\" stroke-width=\"2\" stroke=\"" + std::string(s.colour) +
                   "\" points=\"";
            for (const Point& p : s.samples) {
                const Point v = at(p);
                std::snprintf(text, sizeof text, "%.2f,%.2f ", v.x, v.y);
                out += text;
            }
            std::snprintf(text, sizeof text, "\"/>\n<text x=\"%.0f\" y=\"%.0f\" fill=\"%s\" text-anchor=\"end\">",
                          left + kPlotWidth - 6, top + 16 + 15 * double(i), s.colour);
            out += text + Escape(s.name) + "</text>\n";
        }
        return out + "</g>\n";
    }

    std::string _title;
    double _x0, _x1, _y0, _y1;
    std::string _valueLabel;
    double _duration;
    double _scale = 1;
    std::string _scenery, _frames;
    std::vector<Series> _curves;
};

}  // namespace svg
