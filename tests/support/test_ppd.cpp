/*
 * Builds the text of a PPD in memory: a fixed head with the given model number and a single 2 x 1
 * inch page size, then one PickOne group for each option, in the order given.
 */
#include "test_ppd.h"

#include <algorithm>
#include <sstream>

namespace testsupport {

std::string MakePpd(int modelNumber, const std::vector<PpdOption> &options) {
    std::ostringstream ppd;
    ppd << "*PPD-Adobe: \"4.3\"\n"
           "*FormatVersion: \"4.3\"\n"
           "*FileVersion: \"1.0\"\n"
           "*LanguageVersion: English\n"
           "*LanguageEncoding: ISOLatin1\n"
           "*PCFileName: \"TEST.PPD\"\n"
           "*Manufacturer: \"Thermkit\"\n"
           "*Product: \"(Test Label)\"\n"
           "*ModelName: \"Thermkit Test Label\"\n"
           "*ShortNickName: \"Thermkit Test Label\"\n"
           "*NickName: \"Thermkit Test Label\"\n"
           "*PSVersion: \"(3010.000) 0\"\n"
           "*LanguageLevel: \"3\"\n"
           "*ColorDevice: False\n"
           "*DefaultColorSpace: Gray\n"
           "*FileSystem: False\n"
           "*Throughput: \"1\"\n"
           "*TTRasterizer: Type42\n"
           "*cupsVersion: 2.4\n"
        << "*cupsModelNumber: " << modelNumber << "\n"
        << "*cupsFilter: \"application/vnd.cups-raster 0 thermfilter\"\n"
           "*OpenUI *PageSize/Media Size: PickOne\n"
           "*OrderDependency: 10 AnySetup *PageSize\n"
           "*DefaultPageSize: w144h72\n"
           "*PageSize w144h72/2 x 1in: \"<</PageSize[144 72]>>setpagedevice\"\n"
           "*CloseUI: *PageSize\n"
           "*DefaultImageableArea: w144h72\n"
           "*ImageableArea w144h72: \"0 0 144 72\"\n"
           "*DefaultPaperDimension: w144h72\n"
           "*PaperDimension w144h72: \"144 72\"\n";
    for (const PpdOption &option : options) {
        std::vector<std::string> choices = option.choices;
        // A default that is not among the choices is appended, so that the default line names a
        // choice that exists: choices A and B with default C list A, B, C. An empty default adds
        // nothing.
        if (!option.defaultChoice.empty() &&
            std::find(choices.begin(), choices.end(), option.defaultChoice) == choices.end())
            choices.push_back(option.defaultChoice);
        // The keyword serves as its own display text. Order 20 places the options after PageSize,
        // which has 10.
        ppd << "*OpenUI *" << option.keyword << "/" << option.keyword << ": PickOne\n"
            << "*OrderDependency: 20 AnySetup *" << option.keyword << "\n";
        // Without a default the group has no default line at all, which lets a test cover an
        // option that names none.
        if (!option.defaultChoice.empty())
            ppd << "*Default" << option.keyword << ": " << option.defaultChoice << "\n";
        // The empty code means that a choice sends no PostScript; only its name matters.
        for (const std::string &choice : choices)
            ppd << "*" << option.keyword << " " << choice << "/" << choice << ": \"\"\n";
        ppd << "*CloseUI: *" << option.keyword << "\n";
    }
    return ppd.str();
}

} // namespace testsupport
