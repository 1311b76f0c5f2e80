// Which renderer draws the terminal. The WebGL one draws a flood of output at a fraction of the
// DOM renderer's cost, but only on graphics hardware: a software rasteriser (the one headless
// browsers and machines without a GPU fall back to) runs every draw call on the same CPU that
// parses the output, and there the DOM renderer is the cheaper one.

import { isDesktop } from '../rpc/bridge';

export type RendererKind = 'webgl' | 'dom';

/** Names a WebGL implementation reports when it draws on the CPU. */
const SOFTWARE = /swiftshader|llvmpipe|softpipe|lavapipe|software|basic render/i;

/** Whether the renderer a WebGL context names draws on the CPU. */
export function softwareRenderer(name: string): boolean {
  return SOFTWARE.test(name);
}

/** WebKit names every renderer "Apple GPU", on Linux too: the name then says nothing, and a
 *  machine without graphics hardware draws WebGL in software there, more slowly than the DOM
 *  renderer. Only on Apple's own systems is the name the truth — and in the desktop window,
 *  which turns WebGL off where it finds no graphics hardware, so WebGL there means a GPU. */
export function maskedRenderer(name: string, userAgent: string, desktopWindow = false): boolean {
  return name === 'Apple GPU' && !desktopWindow && !/Macintosh|iPhone|iPad/.test(userAgent);
}

/** Overrides kept under this storage key force a renderer ("webgl" or "dom"); used to compare
 *  the two on one machine. Anything else leaves the choice to the probe. */
export const RENDERER_KEY = 'quorl.terminalRenderer';

export interface GpuProbe {
  /** A WebGL2 context could be made here at all. */
  context: boolean;
  /** It draws on graphics hardware, not in a software rasteriser. */
  hardware: boolean;
}

/** The renderer for a new terminal: forced by the override when possible, else WebGL on
 *  hardware and DOM otherwise. */
export function chooseRenderer(probe: GpuProbe, override: string | null): RendererKind {
  if (override === 'dom') return 'dom';
  if (override === 'webgl') return probe.context ? 'webgl' : 'dom';
  return probe.context && probe.hardware ? 'webgl' : 'dom';
}

/** Makes a throwaway WebGL2 context and asks it what draws it. */
export function probeGpu(doc: Document): GpuProbe {
  let gl: WebGL2RenderingContext | null = null;
  try {
    // Without the caveat flag some browsers hand out a software context silently; with it they
    // refuse, but not all do, so the renderer's name is checked as well.
    gl = doc.createElement('canvas').getContext('webgl2');
  } catch {
    gl = null;
  }
  if (!gl) return { context: false, hardware: false };
  let hardware: boolean;
  try {
    const caveat = doc.createElement('canvas').getContext('webgl2', { failIfMajorPerformanceCaveat: true });
    caveat?.getExtension('WEBGL_lose_context')?.loseContext();
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    const name = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) ?? '');
    hardware = caveat !== null && !softwareRenderer(name) && !maskedRenderer(name, navigator.userAgent, isDesktop());
  } catch {
    hardware = false;
  }
  gl.getExtension('WEBGL_lose_context')?.loseContext();
  return { context: true, hardware };
}

let probed: GpuProbe | null = null;

/** The probe's answer for this page, made once. A terminal whose context was lost marks the
 *  hardware as unreliable, so later terminals start on the DOM renderer. */
export const gpu = {
  get(doc: Document): GpuProbe {
    probed ??= probeGpu(doc);
    return probed;
  },
  lost(): void {
    probed = { context: probed?.context ?? false, hardware: false };
  },
};
