// bench-bare-window: the floor of bench-startup. A bare SDL program that opens the launcher's
// window (1000 x 600, high-DPI, resizable, 4x multisampling on the OpenGL renderer with vsync)
// and presents the launcher's backdrop stretched over it, frame after frame, until it is asked to
// close (SIGTERM or the window's close control). No fonts, no layers, no install root.
//   bench-bare-window BACKDROP.png
#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench-bare-window BACKDROP.png\n");
    return 2;
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 4);
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
  SDL_Window* window = SDL_CreateWindow(
      "bench-bare-window", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1000, 600,
      SDL_WINDOW_SHOWN | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_RESIZABLE | SDL_WINDOW_OPENGL);
  SDL_Renderer* renderer =
      window == nullptr
          ? nullptr
          : SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  SDL_Texture* backdrop = renderer == nullptr ? nullptr : IMG_LoadTexture(renderer, argv[1]);
  if (backdrop == nullptr) {
    std::fprintf(stderr, "no window or backdrop: %s\n", SDL_GetError());
    return 1;
  }
  bool open = true;
  while (open) {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
      if (event.type == SDL_QUIT) open = false;
    }
    SDL_RenderCopy(renderer, backdrop, nullptr, nullptr);
    SDL_RenderPresent(renderer);
  }
  SDL_DestroyTexture(backdrop);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
