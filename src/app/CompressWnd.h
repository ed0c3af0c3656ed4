// The Compress Picture window: any picture coded by the adaptive fractal coder at a
// rate picked on a slider, on a worker thread; the decoded image with its partition,
// the file's figures, saving the file, and the picture's rate-distortion plot beside
// the standard codecs at the same file sizes. A colour picture is coded as its luma,
// or in colour when Colour is ticked. While either job runs a progress bar and a Cancel
// button show beside the figures.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adaptive/Codec.h"
#include "app/Job.h"
#include "picture/Picture.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class CompressedPicture;
class RdChart;

class CompressWnd : public QWidget {
public:
    explicit CompressWnd(QWidget* parent);
    ~CompressWnd() override;

    // The coded file, its decoded image and partition, and how it measures.
    struct Result {
        std::uint64_t picture = 0;  // which opened picture
        double rate = 0;            // the bits per pixel asked for
        bool ok = false;
        std::string reason;
        std::vector<std::uint8_t> file;
        picture::GrayImage decoded;  // of a colour file, its luma
        std::vector<adaptive::Block> blocks;
        double bpp = 0;
        double psnr = 0;  // of a colour file, over red, green and blue
        bool colour = false;
        picture::RgbImage decodedColour;  // when `colour`
    };

    // One line of the rate-distortion plot: a coder's (bits per pixel, PSNR) points.
    struct Curve {
        QString name;
        std::vector<std::pair<double, double>> points;
    };
    struct Plot {
        std::uint64_t picture = 0;
        bool colour = false;  // the colour coder and colour JPEG
        std::vector<Curve> curves;
        std::string reason;  // why a coder's points are missing, or empty
    };

    // Told the share of a plot done, in whole percent, from the plot's thread; it may
    // throw JobStopped to end the plot.
    using PlotProgress = std::function<void(int percent)>;

    // The rates the slider offers, in bits per pixel, and where it starts.
    static constexpr double kLowestRate = 0.05;
    static constexpr double kHighestRate = 2.0;
    static constexpr double kRateStep = 0.05;
    static constexpr double kStartRate = 0.5;
    // The rates of the plot's points of the fractal coder.
    static const std::vector<double>& PlotRates();

    // Reads the picture at `path` as gray and starts coding it and its plot. A file that
    // cannot be read, or a picture the coder cannot take, is refused in a message box
    // naming the file and the reason; the window then keeps what it had.
    bool OpenPicture(const std::string& path);
    // The open dialog, then OpenPicture.
    void ChoosePicture();
    // Moves the slider to the step nearest `bpp`; coding follows as for a drag.
    void SetRate(double bpp);
    double Rate() const;
    void ShowPartition(bool show);
    bool PartitionShown() const;
    // Ticks Colour (which is enabled for colour pictures only); coding follows.
    void SetColour(bool colour);
    // Whether the picture is coded in colour: Colour ticked and the picture in colour.
    bool CodesColour() const;
    // Writes the shown file through the save path; false, with a message box naming
    // the file and the reason, when that fails (any previous file is kept).
    bool SaveFile(const std::string& path);
    // The save dialog, then SaveFile.
    void ChooseSave();

    // Whether coding or the plot is running or waiting to run.
    bool Busy() const;
    // Cancel: the plot stops at its next point, a coding's file is dropped when it
    // ends; what waited to run is forgotten. The window keeps what it showed, and a new
    // rate, Colour or picture codes again.
    void Cancel();
    const std::string& PicturePath() const { return m_path; }
    const picture::GrayImage& Picture() const { return *m_picture; }
    // The opened picture in colour; null for a gray one.
    const picture::RgbImage* ColourPicture() const { return m_colour.get(); }
    // What the window shows; `ok` is false before the first file is coded.
    const Result& Shown() const { return m_shown; }
    const Plot& ShownPlot() const { return m_plot; }
    // The figures line: bytes, bits per pixel and PSNR, or what is going on.
    QString Figures() const;
    // The picture area as drawn now.
    QImage RenderPicture() const;
    // Where block `block` of the shown partition is drawn in the picture area, in its
    // pixels: the rectangle its outline runs along.
    QRect DrawnBlock(const adaptive::Block& block) const;

    // Codes `image` at `rate` bits per pixel as the window does (any thread).
    static Result Compress(const picture::GrayImage& image, double rate);
    // Codes `image` in colour at `rate` bits per pixel as the window does (any thread).
    static Result CompressColour(const picture::RgbImage& image, double rate);
    // The plot's points for `image` (any thread).
    static Plot MakePlot(const picture::GrayImage& image, const PlotProgress& progress = {});
    // The colour plot's points: the colour coder and colour JPEG (any thread).
    static Plot MakeColourPlot(const picture::RgbImage& image, const PlotProgress& progress = {});

    // What codes and plots, on a worker thread: Compress, CompressColour, MakePlot and
    // MakeColourPlot (RealCoder) unless replaced. Tests replace the plot where they look
    // at the window, not at its figures.
    struct Coder {
        std::function<Result(const picture::GrayImage&, double)> compress;
        std::function<Result(const picture::RgbImage&, double)> compressColour;
        std::function<Plot(const picture::GrayImage&, const PlotProgress&)> plot;
        std::function<Plot(const picture::RgbImage&, const PlotProgress&)> colourPlot;
    };
    static Coder RealCoder();
    // Takes effect from the next coding or plot started.
    void SetCoder(Coder coder) { m_coder = std::move(coder); }

private:
    void StartCompress();
    void CompressFinished(Result r);
    void CompressStopped();
    void StartPlot();
    void PlotFinished(Plot plot);
    void Refresh();
    void RateMoved();

    Coder m_coder = RealCoder();
    std::string m_path;
    std::shared_ptr<const picture::GrayImage> m_picture;
    std::shared_ptr<const picture::RgbImage> m_colour;
    std::uint64_t m_pictureId = 0;
    Result m_shown;
    Plot m_plot;
    bool m_compressPending = false;
    bool m_plotPending = false;
    // Cancel was pressed: the figures and the plot note say so until coding starts again.
    bool m_bCompressCancelled = false;
    bool m_bPlotCancelled = false;
    int m_nPlotPercent = 0;
    // A job gone with the window drops its result; the work keeps its own copies.
    JobRunner m_compressJob;
    JobRunner m_plotJob;

    QPushButton* m_pOpen = nullptr;
    QPushButton* m_pSave = nullptr;
    QSlider* m_pRate = nullptr;
    QLabel* m_pRateText = nullptr;
    QCheckBox* m_pPartition = nullptr;
    QCheckBox* m_pColour = nullptr;
    QLabel* m_pName = nullptr;
    QLabel* m_pFigures = nullptr;
    QProgressBar* m_pProgress = nullptr;
    QPushButton* m_pCancel = nullptr;
    QLabel* m_pPlotNote = nullptr;
    CompressedPicture* m_pPictureView = nullptr;
    RdChart* m_pChart = nullptr;
};
