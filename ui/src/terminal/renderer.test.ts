import { describe, expect, it } from 'vitest';
import { chooseRenderer, maskedRenderer, softwareRenderer, type GpuProbe } from './renderer';

describe('terminal renderer', () => {
  it.each([
    ['ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)', true],
    ['llvmpipe (LLVM 15.0.6, 256 bits)', true],
    ['softpipe', true],
    ['Microsoft Basic Render Driver', true],
    ['Google SwiftShader', true],
    ['ANGLE (NVIDIA, NVIDIA GeForce RTX 3060 Direct3D11 vs_5_0 ps_5_0, D3D11)', false],
    ['Mesa Intel(R) UHD Graphics 620 (KBL GT2)', false],
    ['AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)', false],
    ['Apple M1', false],
  ])('%s draws in software: %s', (name, software) => {
    expect(softwareRenderer(name)).toBe(software);
  });

  it.each([
    ['Apple GPU', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15', false, true],
    ['Apple GPU', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.2 Safari/605.1.15', false, false],
    ['Apple GPU', 'Mozilla/5.0 (iPad; CPU OS 18_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.2 Mobile/15E148 Safari/604.1', false, false],
    ['Mesa Intel(R) UHD Graphics 620 (KBL GT2)', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 Safari/537.36', false, false],
    ['Apple GPU', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15', true, false],
  ])('%s under %s (desktop window: %s) hides what draws: %s', (name, agent, desktop, masked) => {
    expect(maskedRenderer(name, agent, desktop)).toBe(masked);
  });

  const hardware: GpuProbe = { context: true, hardware: true };
  const software: GpuProbe = { context: true, hardware: false };
  const none: GpuProbe = { context: false, hardware: false };
  it.each([
    [hardware, null, 'webgl'],
    [software, null, 'dom'],
    [none, null, 'dom'],
    [hardware, 'dom', 'dom'],
    [software, 'webgl', 'webgl'],
    // Forcing WebGL where no context can be made would leave a blank terminal.
    [none, 'webgl', 'dom'],
    [hardware, 'canvas', 'webgl'],
  ] as const)('probe %o with override %s draws with %s', (probe, override, want) => {
    expect(chooseRenderer(probe, override)).toBe(want);
  });
});
