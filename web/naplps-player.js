// NAPLPS in the browser: the terminal renderer (napterm, compiled to
// WebAssembly above this part of naplps.js) behind a small API, and the
// <naplps-player> element. A plain script rather than an ES module, because
// browsers refuse module scripts on pages opened from file://.
//
//   <script src="naplps.js"></script>
//   <naplps-player src="picture.nap" controls autoplay loop scale="2"></naplps-player>
//
// NAPLPS.ready resolves to the API: NAPLPS.open(bytes) gives a Picture with
// error, warnings, ops, setBaud(rate), frames [{tenths, start, drawn, blink}], loops,
// cycleStart, totalTenths, paintFrame(k) / paintEnd() (640 x 480 RGBA),
// frameAt(tenths), describe(json), svg(k) and close().
(function () {
  'use strict';
  const W = 640, H = 480;

  let api = null;
  const ready = NaplpsWasm().then((m) => {
    api = m;
    return NAPLPS;
  });

  class Picture {
    constructor(bytes) {
      const m = api;
      const at = m._malloc(Math.max(1, bytes.length));
      m.HEAPU8.set(bytes, at);
      this.handle = m._nap_open(at, bytes.length);
      m._free(at);
      if (!this.handle) throw new Error('out of memory');
      this.size = bytes.length;
      this.error = m.UTF8ToString(m._nap_error(this.handle));
      const w = m.UTF8ToString(m._nap_warnings(this.handle));
      this.warnings = w ? w.split('\n') : [];
      this.ops = m._nap_ops(this.handle);
      this.passedOver = m._nap_passed_over(this.handle);
      this.baud = 0;
      this._frames = null;
    }
    // The line the picture arrives on (bit/s, 300 .. 115200; 0: none, drawn
    // at once); the timeline is made anew. Returns the rate taken.
    setBaud(baud) {
      const b = api._nap_set_baud(this.handle, Math.max(0, Math.floor(Number(baud) || 0))) >>> 0;
      if (b !== this.baud) this._frames = null;
      this.baud = b;
      return b;
    }
    // The timeline, made on first use.
    get frames() {
      if (!this._frames) {
        const m = api, h = this.handle, n = m._nap_frames(h);
        const frames = [];
        let start = 0;
        for (let k = 0; k < n; ++k) {
          const tenths = m._nap_frame_tenths(h, k);
          frames.push({ tenths, start, drawn: m._nap_frame_drawn(h, k), blink: m._nap_frame_blink(h, k) });
          start += tenths;
        }
        this._frames = frames;
        this.totalTenths = start;
        this.loops = m._nap_loops(h) !== 0;
        this.cycleStart = m._nap_cycle_start(h);
      }
      return this._frames;
    }
    // The frame showing at `tenths` from the start, as the terminal plays it:
    // past the end a blinking picture goes round its cycle, another holds its last frame.
    frameAt(tenths) {
      const f = this.frames;
      if (!f.length) return 0;
      let t = Math.max(0, Math.floor(tenths));
      if (this.loops && t >= this.totalTenths) {
        const before = f[this.cycleStart].start, cycle = this.totalTenths - before;
        if (cycle > 0) t = before + ((t - before) % cycle);
      }
      for (let k = 0; k + 1 < f.length; ++k) if (t < f[k].start + f[k].tenths) return k;
      return f.length - 1;
    }
    _rgba(ptr) {
      return ptr ? new Uint8ClampedArray(api.HEAPU8.buffer, ptr, W * H * 4).slice() : null;
    }
    paintFrame(k) {
      this.frames;
      return this._rgba(api._nap_paint_frame(this.handle, k));
    }
    paintEnd() {
      return this._rgba(api._nap_paint_end(this.handle));
    }
    describe(json = true) {
      return api.UTF8ToString(api._nap_describe(this.handle, json ? 1 : 0));
    }
    // The moment of frame k as SVG (k < 0: the end of the stream, blinking).
    svg(k = -1) {
      return api.UTF8ToString(api._nap_svg(this.handle, k));
    }
    close() {
      if (this.handle) api._nap_close(this.handle);
      this.handle = 0;
    }
  }

  function open(bytes) {
    if (!api) throw new Error('NAPLPS is not ready yet (await NAPLPS.ready)');
    return new Picture(bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));
  }

  function download(blob, name) {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
  }

  const style = `
    :host { display: inline-block; font: 13px system-ui, sans-serif; }
    canvas { display: block; background: #000; image-rendering: pixelated; }
    .bar { display: flex; flex-wrap: wrap; gap: 4px 6px; align-items: center; padding: 4px 0; box-sizing: border-box; }
    .bar[hidden], .error[hidden] { display: none; }
    .bar input[type=range] { flex: 1; min-width: 60px; margin: 0; }
    .bar button { font: inherit; padding: 1px 6px; }
    .time { font-variant-numeric: tabular-nums; white-space: nowrap; opacity: 0.8; }
    .error { color: #c33; padding: 4px 0; }`;

  // <naplps-player src baud autoplay loop scale controls>. The picture's
  // bytes come from `src`, or from a child <script type="application/x-naplps">
  // holding them in base64 (a page opened from file:// cannot fetch its
  // neighbours), or from load(bytes, name).
  class NaplpsPlayer extends HTMLElement {
    static get observedAttributes() {
      return ['src', 'scale', 'controls', 'baud'];
    }
    constructor() {
      super();
      const root = this.attachShadow({ mode: 'open' });
      root.innerHTML = `<style>${style}</style><canvas part="screen"></canvas>
        <div class="error" part="error" hidden></div>
        <div class="bar" part="controls" hidden>
          <button class="play" title="Play / pause">Play</button>
          <input class="scrub" type="range" min="0" max="0" step="1" value="0" aria-label="Time">
          <span class="time">0.0 s</span>
          <button class="png" title="Save this moment as PNG">PNG</button>
          <button class="svgb" title="Save this moment as SVG">SVG</button>
        </div>`;
      this.canvas = root.querySelector('canvas');
      this.bar = root.querySelector('.bar');
      this.errorLine = root.querySelector('.error');
      this.playButton = root.querySelector('.play');
      this.scrubber = root.querySelector('.scrub');
      this.timeLabel = root.querySelector('.time');
      this.frame = document.createElement('canvas');
      this.frame.width = W;
      this.frame.height = H;
      this.picture = null;
      this.frameIndex = -1;
      this.tenths = 0;
      this.playing = false;
      this._raf = 0;
      this._loads = 0;
      this.playButton.addEventListener('click', () => (this.playing ? this.pause() : this.play()));
      this.scrubber.addEventListener('input', () => {
        this.pause();
        this.seek(Number(this.scrubber.value));
      });
      root.querySelector('.png').addEventListener('click', () => this.savePng());
      root.querySelector('.svgb').addEventListener('click', () => this.saveSvg());
      this._layout();
    }
    connectedCallback() {
      this._layout();
      if (!this.picture && !this._loading) this._fromSource();
    }
    disconnectedCallback() {
      this.pause();
    }
    attributeChangedCallback(name, old, value) {
      if (name === 'src' && old !== value && this.isConnected) this._fromSource();
      else if (name === 'baud') this._retime();
      else this._layout();
    }
    // The timeline again at the element's rate, from the start.
    _retime() {
      const p = this.picture;
      if (!p || p.error) return;
      const before = p.baud;
      if (p.setBaud(this.baud) === before) return;
      this.pause();
      this.frameIndex = -1;
      this.scrubber.max = String(p.frames.length ? p.totalTenths : 0);
      this.seek(0);
    }
    get scale() {
      const s = Number(this.getAttribute('scale') || 1);
      return Number.isFinite(s) && s > 0 ? Math.min(s, 16) : 1;
    }
    // The picture arrives at `baud` bits a second, drawn as the bytes come
    // (the timeline includes the transfer); without it, drawn at once.
    get baud() {
      const b = Number(this.getAttribute('baud') || 0);
      return Number.isFinite(b) && b > 0 ? b : 0;
    }
    // The canvas is the screen's size times the scale in CSS pixels and as
    // many device pixels as those cover, drawn nearest-neighbour.
    _layout() {
      const s = this.scale, dpr = window.devicePixelRatio || 1;
      const cw = Math.round(W * s), ch = Math.round(H * s);
      this.canvas.style.width = cw + 'px';
      this.canvas.style.height = ch + 'px';
      const bw = Math.max(1, Math.round(cw * dpr)), bh = Math.max(1, Math.round(ch * dpr));
      if (this.canvas.width !== bw || this.canvas.height !== bh) {
        this.canvas.width = bw;
        this.canvas.height = bh;
      }
      this.bar.hidden = !this.hasAttribute('controls') || !this.picture || !!this.picture.error;
      this.bar.style.width = cw + 'px';
      this._blit();
    }
    async _fromSource() {
      const load = ++this._loads;
      this._loading = true;
      const inline = this.querySelector('script[type="application/x-naplps"]');
      const src = this.getAttribute('src');
      const name = (src || 'picture.nap').split('/').pop();
      try {
        let bytes;
        if (inline) {
          const text = atob(inline.textContent.replace(/\s+/g, ''));
          bytes = Uint8Array.from(text, (c) => c.charCodeAt(0));
        } else if (src) {
          const r = await fetch(src);
          if (!r.ok) throw new Error(`cannot read ${src}: ${r.status} ${r.statusText}`);
          bytes = new Uint8Array(await r.arrayBuffer());
        } else {
          return;
        }
        await ready;
        if (load === this._loads) this.load(bytes, name);
      } catch (e) {
        if (load === this._loads) this._fail(e.message || String(e));
      } finally {
        if (load === this._loads) this._loading = false;
      }
    }
    _fail(message) {
      this.errorLine.textContent = message;
      this.errorLine.hidden = false;
      this._layout();
      this.dispatchEvent(new CustomEvent('error', { detail: message }));
    }
    // Shows a picture from its bytes (NAPLPS.ready must have resolved).
    load(bytes, name = 'picture.nap') {
      this.pause();
      if (this.picture) this.picture.close();
      this.picture = open(bytes);
      this.name = name;
      this.frameIndex = -1;
      this.tenths = 0;
      const p = this.picture;
      this.errorLine.hidden = !p.error;
      this.errorLine.textContent = p.error;
      if (p.error) {
        this.frame.getContext('2d').clearRect(0, 0, W, H);
        this._layout();
        this.dispatchEvent(new CustomEvent('error', { detail: p.error }));
        return p;
      }
      p.setBaud(this.baud);
      this.scrubber.max = String(Math.max(0, p.frames.length ? p.totalTenths : 0));
      this._layout();
      this.seek(0);
      this.dispatchEvent(new CustomEvent('load', { detail: p }));
      if (this.hasAttribute('autoplay')) this.play();
      return p;
    }
    // Shows the moment `tenths` from the start.
    seek(tenths) {
      const p = this.picture;
      if (!p || p.error || !p.frames.length) return;
      this.tenths = Math.max(0, tenths);
      const k = p.frameAt(this.tenths);
      if (k !== this.frameIndex) {
        this.frameIndex = k;
        const rgba = p.paintFrame(k);
        this.frame.getContext('2d').putImageData(new ImageData(rgba, W, H), 0, 0);
        this._blit();
      }
      const shown = Math.min(this.tenths, p.totalTenths);
      this.scrubber.value = String(shown);
      this.timeLabel.textContent = `${(shown / 10).toFixed(1)} / ${(p.totalTenths / 10).toFixed(1)} s`;
    }
    _blit() {
      const g = this.canvas.getContext('2d');
      g.imageSmoothingEnabled = false;
      g.drawImage(this.frame, 0, 0, this.canvas.width, this.canvas.height);
    }
    play() {
      const p = this.picture;
      if (!p || p.error || this.playing) return;
      if (!p.loops && this.tenths >= p.totalTenths) this.seek(0);
      this.playing = true;
      this.playButton.textContent = 'Pause';
      const from = performance.now() - this.tenths * 100;
      const step = (now) => {
        if (!this.playing) return;
        let t = (now - from) / 100;
        if (t >= p.totalTenths && !p.loops) {
          if (this.hasAttribute('loop') && p.totalTenths > 0) {
            this.pause();
            this.seek(0);
            this.play();
            return;
          }
          this.seek(p.totalTenths);
          this.pause();
          return;
        }
        this.seek(t);
        this._raf = requestAnimationFrame(step);
      };
      this._raf = requestAnimationFrame(step);
    }
    pause() {
      this.playing = false;
      cancelAnimationFrame(this._raf);
      this.playButton.textContent = 'Play';
    }
    _stem() {
      return (this.name || 'picture').replace(/\.[^.]*$/, '') + (this.frameIndex > 0 ? '-' + this.frameIndex : '');
    }
    // The moment shown, at the terminal's 640 x 480.
    savePng() {
      if (this.picture && !this.picture.error) this.frame.toBlob((b) => download(b, this._stem() + '.png'), 'image/png');
    }
    saveSvg() {
      if (!this.picture || this.picture.error) return;
      download(new Blob([this.picture.svg(this.frameIndex)], { type: 'image/svg+xml' }), this._stem() + '.svg');
    }
  }

  const NAPLPS = { ready, open, Picture, NaplpsPlayer, width: W, height: H };
  window.NAPLPS = NAPLPS;
  if (!customElements.get('naplps-player')) customElements.define('naplps-player', NaplpsPlayer);
})();
