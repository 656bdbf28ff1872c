-- vemtool lsp in Neovim (0.7 or later): the mistakes of appdbvem's data
-- files while they are typed, hover, go to definition and an outline.
--
-- Copy this file to ~/.config/nvim/lua/vemtool.lua and put in init.lua:
--
--   require('vemtool').setup()
--
-- A "*.dat" file is served when an appdbvem.ini lies beside it or when it is
-- named f_app_db.dat; setup({ all_dat = true }) serves every "*.dat" file.
-- appdbvem.ini itself is served too: its lines are checked, and data files
-- of its folder are checked anew with the buffer as it is typed.
-- setup({ cmd = { '/path/to/vemtool', 'lsp' } }) names another program.
local M = {}

local function served(path, all_dat)
  local name = vim.fn.fnamemodify(path, ':t')
  if name == 'appdbvem.ini' then
    return true
  end
  if not name:match('%.dat$') then
    return false
  end
  if all_dat or name == 'f_app_db.dat' then
    return true
  end
  return vim.fn.filereadable(vim.fn.fnamemodify(path, ':p:h') .. '/appdbvem.ini') == 1
end

function M.setup(opts)
  opts = opts or {}
  local cmd = opts.cmd or { 'vemtool', 'lsp' }
  local client_id
  vim.api.nvim_create_autocmd({ 'BufReadPost', 'BufNewFile' }, {
    pattern = { '*.dat', 'appdbvem.ini' },
    callback = function(args)
      local path = vim.api.nvim_buf_get_name(args.buf)
      if not served(path, opts.all_dat) then
        return
      end
      -- One server for every folder: it finds each file's table itself.
      local config = { name = 'vemtool', cmd = cmd, root_dir = vim.fn.fnamemodify(path, ':p:h') }
      if vim.lsp.start then -- Neovim 0.8 and later
        vim.lsp.start(config, {
          bufnr = args.buf,
          reuse_client = function(client)
            return client.name == 'vemtool'
          end,
        })
        return
      end
      if not client_id or not vim.lsp.get_client_by_id(client_id) then
        client_id = vim.lsp.start_client(config)
      end
      if client_id then
        vim.lsp.buf_attach_client(args.buf, client_id)
      end
    end,
  })
end

return M
