// Textures: JPEG decoding (flipped for GL, greyscale made RGB, damaged files
// refused without ending the client), the main loop's texture step and the
// reload into a new context.
#include <GL/gl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "gfx/display_fixture.h"
#include "jpeg/jpeg_decode.h"
#include "gfx/jpeg_writer.h"
#include "gfx/textures_gl.h"
#include "world/textures.h"

namespace {

// 2 x 2: red on top, blue below.
const std::vector<unsigned char> kRedOverBlue = {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255};

bool decode(const std::string& path, DecodedImage* image, std::string* error = nullptr) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return false;
    char message[256] = "";
    bool ok = jpeg_decode_file(file, image, message, sizeof message);
    fclose(file);
    if (error) *error = message;
    return ok;
}

class JpegDecode : public ::testing::Test {
protected:
    std::string directory_;
    void SetUp() override {
        char pattern[] = "/tmp/u3d_jpeg_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = std::string(pattern) + "/";
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }
};

TEST_F(JpegDecode, RowsComeBottomFirst) {
    ASSERT_TRUE(write_jpeg(directory_ + "rb.jpg", 2, 2, kRedOverBlue));
    DecodedImage image;
    ASSERT_TRUE(decode(directory_ + "rb.jpg", &image));
    ASSERT_EQ(image.width, 2);
    ASSERT_EQ(image.height, 2);
    ASSERT_EQ(image.rgb.size(), 12u);
    // The first row in memory is the bottom (blue) one.
    EXPECT_GT(image.rgb[2], 200);
    EXPECT_LT(image.rgb[0], 60);
    EXPECT_GT(image.rgb[6], 200);
    EXPECT_LT(image.rgb[8], 60);
}

TEST_F(JpegDecode, GreyscaleBecomesThreeEqualComponents) {
    // 3 x 1 of odd width, dark to light.
    ASSERT_TRUE(write_jpeg(directory_ + "grey.jpg", 3, 1, {20, 128, 240}, true));
    DecodedImage image;
    ASSERT_TRUE(decode(directory_ + "grey.jpg", &image));
    ASSERT_EQ(image.rgb.size(), 9u);
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(image.rgb[3 * x], image.rgb[3 * x + 1]);
        EXPECT_EQ(image.rgb[3 * x], image.rgb[3 * x + 2]);
    }
    EXPECT_LT(image.rgb[0], image.rgb[3]);
    EXPECT_LT(image.rgb[3], image.rgb[6]);
}

// Damaged files of every kind come back as errors with the library's
// message; the process goes on.
TEST_F(JpegDecode, DamagedFilesAreRefused) {
    std::vector<unsigned char> pixels(64 * 64 * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (unsigned char)(i * 7);
    ASSERT_TRUE(write_jpeg(directory_ + "good.jpg", 64, 64, pixels));
    std::string good = read_bytes(directory_ + "good.jpg");
    std::string corrupt_huffman = good;
    // Past the headers, into the tables and the scan.
    for (size_t i = good.size() / 3; i < good.size() - 2; i += 5) corrupt_huffman[i] = (char)0xFF;
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not a jpeg", std::string(5000, 'j')},
        {"truncated", good.substr(0, good.size() / 2)},
        {"header only", good.substr(0, 200)},
        {"corrupt", corrupt_huffman},
    };
    for (const Case& c : cases) {
        write_bytes(directory_ + "bad.jpg", c.bytes);
        DecodedImage image;
        std::string error;
        EXPECT_FALSE(decode(directory_ + "bad.jpg", &image, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    DecodedImage image;
    EXPECT_TRUE(decode(directory_ + "good.jpg", &image)) << "the decoder is still usable";
}

class Textures : public DisplayTest {
protected:
    // The texture's level 0, bottom row first.
    std::vector<unsigned char> texels(GLuint name, int width, int height) {
        std::vector<unsigned char> out((size_t)width * (size_t)height * 3);
        glBindTexture(GL_TEXTURE_2D, name);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, out.data());
        return out;
    }
};

TEST_F(Textures, TheBottomRowIsUploadedFirst) {
    ASSERT_TRUE(write_jpeg(directory_ + "rb.jpg", 2, 2, kRedOverBlue));
    GLuint name = load_texture("rb.jpg");
    ASSERT_NE(name, 0u);
    std::vector<unsigned char> t = texels(name, 2, 2);
    EXPECT_GT(t[2], 200) << "blue first";
    EXPECT_LT(t[0], 60);
    EXPECT_GT(t[6], 200) << "red on top";
    EXPECT_LT(t[8], 60);
    GLint wrap, filter;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    EXPECT_EQ(wrap, GL_REPEAT);
    EXPECT_EQ(filter, GL_LINEAR);
}

TEST_F(Textures, FailuresAreReportedAndTheClientGoesOn) {
    write_bytes(directory_ + "broken.jpg", std::string(300, 'x'));
    TextureEntry* missing = request_texture("missing.jpg");
    TextureEntry* broken = request_texture("broken.jpg");
    texture_queue_put(missing);
    texture_queue_put(broken);
    EXPECT_TRUE(texture_step());
    EXPECT_TRUE(texture_step());
    EXPECT_FALSE(texture_step()) << "one texture per step";
    EXPECT_EQ(missing->gl_name.load(), 0u);
    EXPECT_EQ(broken->gl_name.load(), 0u);
    std::vector<std::string> lines = console_.lines();
    std::vector<std::string> expected = {
        "load_texture: can't open " + directory_ + "missing.jpg\n",
        "Can't load texture " + directory_ + "missing.jpg",
        "Can't load texture " + directory_ + "broken.jpg",
    };
    std::vector<std::string> ours;
    for (const std::string& line : lines)
        if (line.rfind("load_texture: can't", 0) == 0 || line.rfind("Can't load texture", 0) == 0)
            ours.push_back(line);
    EXPECT_EQ(ours, expected);
}

// Two textures queued together arrive in two passes, in queue order; both
// are decoded again into a new context.
TEST_F(Textures, QueuedTexturesLoadOnePerPassAndReload) {
    ASSERT_TRUE(write_jpeg(directory_ + "a.jpg", 2, 2, kRedOverBlue));
    ASSERT_TRUE(write_jpeg(directory_ + "b.jpg", 1, 1, {0, 255, 0}));
    TextureEntry* a = request_texture("a.jpg");
    TextureEntry* b = request_texture("b.jpg");
    EXPECT_EQ(request_texture("a.jpg"), a);
    texture_queue_put(a);
    texture_queue_put(b);
    ASSERT_TRUE(texture_step());
    EXPECT_NE(a->gl_name.load(), 0u);
    EXPECT_EQ(b->gl_name.load(), 0u);
    ASSERT_TRUE(texture_step());
    EXPECT_NE(b->gl_name.load(), 0u);

    // A texture bound by a drawing list shows its colour.
    set_world_grid();
    make_avatar();
    std::vector<Call> body = {
        {"prim_disable", {number(CAP_LIGHTING)}},
        {"prim_enable", {number(GL_TEXTURE_2D)}},
        {"prim_texture", {text("b.jpg")}},
        {"prim_color", {real(1), real(1), real(1)}},
    };
    std::vector<Call> tri = triangle(0, -5, {255, 255, 255});
    body.insert(body.end(), tri.begin() + 2, tri.end());
    body.push_back({"prim_disable", {number(GL_TEXTURE_2D)}});
    build("textured.xc", body);
    draw();
    EXPECT_PRED2(near, pixel(centre_x(), centre_y()), kGreen);

    // A new context: the names are made again and still show the images.
    std::remove((directory_ + "b.jpg").c_str());
    reload_textures();
    EXPECT_NE(a->gl_name.load(), 0u);
    EXPECT_EQ(b->gl_name.load(), 0u) << "its file is gone";
    EXPECT_TRUE(console_.wait_for("Can't reload texture " + directory_ + "b.jpg!"));
    std::vector<unsigned char> t = texels(a->gl_name.load(), 2, 2);
    EXPECT_GT(t[2], 200);
}

// Texture names follow the rules of every file a module names: a name
// outside them is never registered (so never opened, not even by the reload
// into a new context), and a link or a FIFO in the client directory is not
// opened as a texture; the FIFO does not stall the main thread.
TEST_F(Textures, NamesAreConfinedToTheClientDirectory) {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/u3d_outside_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string outside = std::string(pattern) + "/";
    ASSERT_TRUE(write_jpeg(outside + "x.jpg", 1, 1, {0, 255, 0}));
    const std::string up = "../" + fs::path(pattern).filename().string() + "/x.jpg";
    for (const std::string& name : {up, outside + "x.jpg", std::string(".x.jpg"), std::string("a//x.jpg"),
                                    std::string()})
        EXPECT_EQ(request_texture(name.c_str()), nullptr) << name;

    fs::create_symlink(outside + "x.jpg", directory_ + "link.jpg");
    fs::create_directory_symlink(outside, directory_ + "door");
    const std::string pipe = directory_ + "pipe.jpg";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    // An open still waiting for a writer after seconds is stuck: the watch
    // then lets it go by opening the other end, and says so.
    std::atomic<bool> done{false}, stuck{false};
    std::thread watch([&] {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done) return;
        stuck = true;
        for (int i = 0; i < 1000 && !done; ++i) {
            int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::vector<TextureEntry*> entries;
    for (const char* name : {"link.jpg", "door/x.jpg", "pipe.jpg"}) {
        TextureEntry* entry = request_texture(name);
        ASSERT_NE(entry, nullptr) << name;
        entries.push_back(entry);
        texture_queue_put(entry);
        EXPECT_TRUE(texture_step());
    }
    reload_textures();
    done = true;
    watch.join();
    EXPECT_FALSE(stuck) << "the FIFO blocked the open";
    for (TextureEntry* entry : entries) EXPECT_EQ(entry->gl_name.load(), 0u) << entry->name;
    for (const char* name : {"link.jpg", "door/x.jpg", "pipe.jpg"})
        EXPECT_TRUE(console_.wait_for("Can't reload texture " + directory_ + name + "!")) << name;
    fs::remove_all(outside);
}

}  // namespace
