/*
 * Gives SDL and SDL_ttf object types unique_ptr aliases that share one deleter, whose operator()
 * is overloaded per pointer type, so the matching destroy, free or close call runs when the owner
 * is reset or leaves scope.
 */
#pragma once
#include <SDL.h>
#include <SDL_ttf.h>

#include <memory>

namespace platform {

// Owning handles for SDL objects, each freed by its own SDL function.
struct SdlDeleter {
  void operator()(SDL_Window* p) const { SDL_DestroyWindow(p); }
  void operator()(SDL_Renderer* p) const { SDL_DestroyRenderer(p); }
  void operator()(SDL_Texture* p) const { SDL_DestroyTexture(p); }
  void operator()(SDL_Surface* p) const { SDL_FreeSurface(p); }
  void operator()(TTF_Font* p) const { TTF_CloseFont(p); }
  void operator()(SDL_GameController* p) const { SDL_GameControllerClose(p); }
};

using SdlWindowPtr = std::unique_ptr<SDL_Window, SdlDeleter>;
using SdlRendererPtr = std::unique_ptr<SDL_Renderer, SdlDeleter>;
using SdlTexturePtr = std::unique_ptr<SDL_Texture, SdlDeleter>;
using SdlSurfacePtr = std::unique_ptr<SDL_Surface, SdlDeleter>;
using TtfFontPtr = std::unique_ptr<TTF_Font, SdlDeleter>;
using SdlGameControllerPtr = std::unique_ptr<SDL_GameController, SdlDeleter>;

}  // namespace platform
