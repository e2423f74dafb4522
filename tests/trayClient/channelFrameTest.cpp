// The channel window over a real channel updated from a local feed file: its rows and their
// styles, opening items (links and the viewed list on disk), the next unviewed item, the item
// view's height; and where the web pane sends each navigation.
#include "trayClient/channelFrame.h"

#include "channels/channelManager.h"
#include "lib/misc/iniValues.h"
#include "lib/misc/profileFile.h"
#include "tests/support/testHttpServer.h"
#include "tests/support/testSupport.h"
#include "tests/trayClient/support/clientTestSupport.h"
#include "trayClient/channelDesktopSettings.h"
#include "trayClient/pluginFrame.h"
#include "trayClient/webPane.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QResizeEvent>
#include <QTreeView>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

using namespace trayClient;
using client_testing::UrlCatcher;
using client_testing::waitFor;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

struct Item {
    std::string id, title, link, date;
};

std::string rss(const std::vector<Item>& items) {
    std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss version=\"2.0\">"
                       "<channel><title>Feed</title><link>http://example.org/</link>";
    for (const Item& item : items)
        text += "<item><title>" + item.title + "</title><link>" + item.link + "</link><guid>" +
                item.id + "</guid><pubDate>" + item.date + "</pubDate></item>";
    return text + "</channel></rss>";
}

const std::vector<Item> kItems{
    {"a", "Caf\xE9 news", "http://example.org/a", "Mon, 23 Nov 2026 08:00:00 GMT"},
    {"b", "Second", "http://example.org/b", "Mon, 23 Nov 2026 09:00:00 GMT"},
    {"c", "Local", "file:///etc/passwd", "Mon, 23 Nov 2026 10:00:00 GMT"},
    {"d", "Fourth", "https://example.org/d", "Mon, 23 Nov 2026 11:00:00 GMT"},
};

class ChannelFrameTest : public ::testing::Test {
protected:
    ChannelFrameTest() {
        fs::create_directories(m_channelsDir);
        fs::create_directories(m_settings.directory());
        writeFile(m_feed, rss(kItems));
        writeFile(m_home.file("DefaultChannelSummary.template"),
                  "<html><body><h1>{%CHANNEL-NAME%}</h1>{%REPEAT%}<p>{%ITEM-TITLE%}</p>"
                  "{%/REPEAT%}</body></html>");
        const std::string file = m_channelsDir + "/news.rss";
        profile::writeIniString(file, "Config", "RssChannelUrl", m_feed);
        profile::writeIniString(file, "Config", "PreferredChannelDisplayName", "News");
        profile::writeIniInt(file, "Settings", "AutoUpdateInterval", 3600);
        // Viewed before the window opens (from a notification, say).
        writeFile(m_settings.fileFor("news"), "[ViewedFeedItems]\nViewedFeedItemId-1=b\n");
        m_settings.loadAll(channelsInDirectory(m_channelsDir));
        m_manager.loadChannels();
        update();
        options.channelItemViewNewFeedItemFgdCol = 0x0000FF;    // red
        options.channelItemViewViewedFeedItemFgdCol = 0x00FF00; // green
        options.channelItemViewBgdCol = 0xFF0000;               // blue
    }
    ~ChannelFrameTest() override {
        m_manager.stop();
        profile::clearCache();
    }
    void update() {
        m_now += 3600;
        m_manager.runUpdatePass();
    }
    channels::Channel& channel() { return *m_manager.findChannel("news"); }
    std::unique_ptr<CChannelFrame> frame() {
        return std::make_unique<CChannelFrame>(channel(), m_settings, options,
                                               m_home.path().string());
    }
    ChannelDesktopSettings saved() {
        profile::clearCache();
        ChannelDesktopSettings record;
        record.load(m_settings.fileFor("news"), "News");
        return record;
    }
    static void pressEnter(QTreeView& view, int row) {
        view.setCurrentIndex(view.model()->index(row, 0));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &press);
    }
    QVariant cell(CChannelFrame& window, int row, int column, int role) {
        return window.model().data(window.model().index(row, column), role);
    }

    TempDir m_home;
    std::string m_channelsDir = m_home.file("Channels");
    std::string m_feed = m_home.file("feed.xml");
    std::atomic<std::time_t> m_now{1'700'000'000};
    ChannelDesktopSettingsTable m_settings{m_home.path().string()};
    channels::ChannelManager m_manager{m_channelsDir, {}, [this] { return m_now.load(); }};
    app::GlobalOptions options;
    UrlCatcher browser;
};

} // namespace

TEST_F(ChannelFrameTest, RowsShowTheItemsWithNewAndViewedOnesInTheirStyles) {
    auto window = frame();
    ASSERT_EQ(window->model().rowCount(), 4);
    EXPECT_EQ(cell(*window, 0, 0, Qt::DisplayRole).toString(), QString::fromUtf8("Café news"));
    EXPECT_EQ(cell(*window, 0, 1, Qt::DisplayRole).toString(), "Mon, 23 Nov 2026 08:00:00 GMT");
    EXPECT_EQ(window->captionBar().text(), "News");
    EXPECT_FALSE(window->captionBar().isHidden());
    // A window that is never shown does not start the browser engine.
    EXPECT_FALSE(window->pagePane().hasView());
    EXPECT_NE(readFile(window->summaryPageFile().toStdString()).find("<p>Second</p>"),
              std::string::npos);

    EXPECT_EQ(cell(*window, 0, 0, Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
    EXPECT_EQ(cell(*window, 1, 0, Qt::ForegroundRole).value<QColor>(), QColor(0, 255, 0));
    EXPECT_EQ(cell(*window, 1, 1, Qt::BackgroundRole).value<QColor>(), QColor(0, 0, 255));
    EXPECT_FALSE(cell(*window, 0, 0, Qt::FontRole).value<QFont>().italic());
    EXPECT_TRUE(cell(*window, 1, 1, Qt::FontRole).value<QFont>().italic());

    options.italicizeViewedFeedItems = false;
    options.showCaptionBar = false;
    options.captionBarBgdCol = 0x00FFFF; // yellow
    window->applyOptions(options);
    EXPECT_FALSE(cell(*window, 1, 0, Qt::FontRole).value<QFont>().italic());
    EXPECT_TRUE(window->captionBar().isHidden());
    EXPECT_EQ(window->captionBar().palette().color(QPalette::Window), QColor(255, 255, 0));
}

TEST_F(ChannelFrameTest, OpeningAnItemOpensOnlyWebLinksAndSavesItAsViewed) {
    auto window = frame();
    QStringList changed;
    QObject::connect(window.get(), &CChannelFrame::itemsViewedChanged,
                     [&](const QString& id) { changed << id; });
    pressEnter(window->itemView(), 0);
    EXPECT_EQ(browser.urls, QStringList{"http://example.org/a"});
    EXPECT_TRUE(window->model().item(0).viewed);
    EXPECT_EQ(cell(*window, 0, 0, Qt::ForegroundRole).value<QColor>(), QColor(0, 255, 0));
    EXPECT_EQ(changed, QStringList{"news"});
    EXPECT_EQ(saved().viewedItems, (std::set<std::string>{"a", "b"}));

    // Opened again: the link opens, but nothing changed.
    pressEnter(window->itemView(), 0);
    EXPECT_EQ(browser.urls.size(), 2);
    EXPECT_EQ(changed.size(), 1);

    // A feed's link to a local file never reaches the desktop's opener.
    pressEnter(window->itemView(), 2);
    EXPECT_EQ(browser.urls.size(), 2);
    EXPECT_TRUE(saved().viewedItems.count("c"));
}

TEST_F(ChannelFrameTest, NextUnviewedItemWrapsRoundAndMarkAllViewedLeavesNone) {
    auto window = frame();
    window->itemView().setCurrentIndex(window->model().index(2, 0));
    ASSERT_TRUE(window->nextUnviewedItem()); // d, after the current row
    EXPECT_EQ(window->itemView().currentIndex().row(), 3);
    ASSERT_TRUE(window->nextUnviewedItem()); // wraps round to a, skipping nothing viewed
    EXPECT_EQ(window->itemView().currentIndex().row(), 0);
    ASSERT_TRUE(window->nextUnviewedItem()); // b is viewed: c
    EXPECT_EQ(window->itemView().currentIndex().row(), 2);
    EXPECT_FALSE(window->nextUnviewedItem());
    EXPECT_EQ(browser.urls, (QStringList{"https://example.org/d", "http://example.org/a"}));

    writeFile(m_feed, rss({kItems[0],
                           {"e", "Fifth", "http://example.org/e", ""},
                           {"f", "Sixth", "http://example.org/f", ""}}));
    update();
    window->refresh();
    ASSERT_EQ(window->model().rowCount(), 3);
    // The selected item left the feed: nothing is selected.
    EXPECT_EQ(window->itemView().currentIndex().row(), -1);
    int changed = 0;
    QObject::connect(window.get(), &CChannelFrame::itemsViewedChanged, [&] { ++changed; });
    window->markAllViewed();
    EXPECT_EQ(changed, 1);
    EXPECT_FALSE(window->nextUnviewedItem());
    const auto viewed = saved().viewedItems;
    EXPECT_TRUE(viewed.count("e") && viewed.count("f") && viewed.count("a"));
    window->markAllViewed();
    EXPECT_EQ(changed, 1);
}

TEST_F(ChannelFrameTest, HiddenViewedItemsLeaveTheViewAndComeBackWhenHidingStops) {
    options.autoHideFeedItems = true;
    auto window = frame();
    auto titles = [&] {
        QStringList shown;
        for (int row = 0; row < window->model().rowCount(); ++row)
            shown << cell(*window, row, 0, Qt::DisplayRole).toString();
        return shown;
    };
    const QString first = QString::fromLatin1("Caf\xE9 news");
    EXPECT_EQ(titles(), (QStringList{first, "Local", "Fourth"})); // b was viewed before
    pressEnter(window->itemView(), 1);
    EXPECT_EQ(titles(), (QStringList{first, "Fourth"}));
    EXPECT_TRUE(saved().viewedItems.count("c"));
    window->markAllViewed();
    EXPECT_EQ(window->model().rowCount(), 0);
    EXPECT_EQ(saved().viewedItems.size(), 4u);

    options.autoHideFeedItems = false;
    window->applyOptions(options);
    EXPECT_EQ(window->model().rowCount(), 4);
}

TEST_F(ChannelFrameTest, RefreshReadsTheNewFeedKeepsTheSelectedItemAndOutlivesTheChannel) {
    auto window = frame();
    window->itemView().setCurrentIndex(window->model().index(3, 0)); // d
    writeFile(m_feed, rss({{"new", "Brand new", "http://example.org/n", ""}, kItems[3]}));
    update();
    window->onChannelUpdateEnded("other");
    EXPECT_EQ(window->model().rowCount(), 4);
    window->onChannelUpdateEnded("news");
    ASSERT_EQ(window->model().rowCount(), 2);
    EXPECT_EQ(window->itemView().currentIndex().row(), 1);
    EXPECT_FALSE(window->model().item(0).viewed);
    EXPECT_NE(readFile(window->summaryPageFile().toStdString()).find("<p>Brand new</p>"),
              std::string::npos);

    // The channel is deleted while its window is still open: the window keeps its rows.
    m_manager.deleteChannel("news");
    window->onChannelUpdateEnded("news");
    EXPECT_EQ(window->model().rowCount(), 2);
    m_settings.forget("news");
    window->markAllViewed();
    EXPECT_FALSE(fs::exists(m_settings.fileFor("news")));
}

TEST_F(ChannelFrameTest, TheItemViewTakesAtMostItsShareOfTheWindow) {
    auto window = frame();
    auto resize = [&](int height) {
        window->resize(500, height);
        QResizeEvent event(window->size(), QSize());
        QCoreApplication::sendEvent(window.get(), &event);
        return window->itemView().maximumHeight();
    };
    EXPECT_EQ(resize(800), 400); // half, the default
    options.maxItemViewHeight = 0;
    window->applyOptions(options);
    EXPECT_EQ(window->itemView().maximumHeight(), 200);
    options.maxItemViewHeight = 1;
    window->applyOptions(options);
    EXPECT_EQ(resize(900), 300);
    options.maxItemViewHeight = 3;
    window->applyOptions(options);
    EXPECT_EQ(resize(900), QWIDGETSIZE_MAX);
}

TEST(WebPane, OwnLoopbackPagesAndTheProgramsFileStayInsideOtherSitesGoToTheBrowser) {
    using Route = CWebPane::Route;
    const QList<int> ports{2605, 2604};
    const QUrl page = QUrl::fromLocalFile("/tmp/summary.html");
    auto route = [&](const char* url) { return CWebPane::routeFor(QUrl(url), ports, page); };
    EXPECT_EQ(route("http://127.0.0.1:2605/plugin/?a=1"), Route::Inside);
    EXPECT_EQ(route("http://LOCALHOST:2604/subscribe"), Route::Inside);
    EXPECT_EQ(CWebPane::routeFor(CPluginFrame::mainPageUrl("My plugin", 3000), {3000}),
              Route::Inside);
    // Loopback, but not one of the program's servers, or not as they serve.
    EXPECT_EQ(route("http://127.0.0.1:8080/"), Route::Browser);
    EXPECT_EQ(route("https://127.0.0.1:2605/"), Route::Browser);
    EXPECT_EQ(route("http://127.0.0.1:2605@evil.example/"), Route::Browser);
    EXPECT_EQ(route("https://example.org/story"), Route::Browser);
    // Files: only the page the program loaded itself, in any of its parts.
    EXPECT_EQ(route("file:///tmp/summary.html#top"), Route::Inside);
    EXPECT_EQ(route("file:///etc/passwd"), Route::Refused);
    EXPECT_EQ(CWebPane::routeFor(page, ports), Route::Refused);
    for (const char* url : {"javascript:alert(1)", "data:text/html,<b>x</b>", "ftp://example.org/",
                            "mailto:a@example.org", "about:config", "http:///nohost"})
        EXPECT_EQ(route(url), Route::Refused) << url;

    // Shown in a pane, another site's address opens in the browser without starting the engine.
    UrlCatcher browser;
    CWebPane pane({2605});
    pane.showUrl(QUrl("https://example.org/"));
    pane.showUrl(QUrl("file:///etc/passwd"));
    EXPECT_EQ(browser.urls, QStringList{"https://example.org/"});
    EXPECT_FALSE(pane.hasView());
}

// The one test that starts the browser engine: the summary page of a shown window, where the
// engine's own navigations go, and a plugin's page from a loopback server.
TEST_F(ChannelFrameTest, ShownPagesStayInsideAndOtherSitesGoToTheBrowser) {
    if (kAddressSanitizer)
        GTEST_SKIP() << "the browser engine library itself fails AddressSanitizer's checks (a "
                        "new/delete size mismatch when a page goes away)";
    auto window = frame();
    const auto before = static_cast<std::int32_t>(std::time(nullptr));
    int loads = 0;
    QObject::connect(&window->pagePane(), &CWebPane::loadFinished, [&](bool ok) { loads += ok; });
    window->resize(600, 600);
    window->show();
    EXPECT_GE(m_settings.get("news").lastViewTime, before);
    EXPECT_GE(saved().lastViewTime, before);
    ASSERT_TRUE(window->pagePane().hasView());
    if (!waitFor([&] { return loads > 0; }, std::chrono::seconds(30)))
        GTEST_SKIP() << "the browser engine could not start here";
    ASSERT_NE(window->pagePane().view(), nullptr)
        << window->pagePane().engineProblem().toStdString();
    WebView& view = *window->pagePane().view();
    const QUrl summary = QUrl::fromLocalFile(window->summaryPageFile());
    EXPECT_EQ(view.url(), summary);

    view.runJavaScript("location.href = 'https://example.org/story'");
    ASSERT_TRUE(waitFor([&] { return !browser.urls.isEmpty(); }));
    EXPECT_EQ(browser.urls, QStringList{"https://example.org/story"});
    view.runJavaScript("location.href = 'file:///etc/passwd'");
    waitFor([&] { return view.url() != summary; }, std::chrono::milliseconds(500));
    EXPECT_EQ(view.url(), summary);

    testing_support::TestHttpServer server;
    server.server().Get("/demo/.*", [](const httplib::Request& request, httplib::Response& answer) {
        answer.set_content("<html><body>" + request.path + "</body></html>", "text/html");
    });
    ASSERT_TRUE(server.start());
    CPluginFrame plugin("demo", server.port());
    int pluginLoads = 0;
    QObject::connect(&plugin.pane(), &CWebPane::loadFinished, [&](bool ok) { pluginLoads += ok; });
    ASSERT_TRUE(waitFor([&] { return pluginLoads == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(plugin.pane().view()->url(), QUrl(QString::fromStdString(server.url("/demo/"))));
    plugin.pane().view()->runJavaScript("location.href = '/demo/next'");
    ASSERT_TRUE(waitFor([&] { return pluginLoads == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(plugin.pane().view()->url().path(), "/demo/next");
    EXPECT_EQ(browser.urls.size(), 1);
}

int main(int argc, char** argv) {
    CWebPane::prepareEngineEnvironment();
    return client_testing::runClientTests(argc, argv);
}
